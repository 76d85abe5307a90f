// The folder waiter, started as the launcher starts it (this program again,
// with the waiter's command line): it removes the held folder only once the
// last process of the job has ended, never a folder put at that name
// meanwhile; a command line that only looks like a waiter's is no waiter's;
// and a start given real handles on a folder that is no per-run folder
// removes nothing.
#include "launcher/windows/folder_waiter/folder_waiter.h"

#include "format/run_names.h"
#include "launcher/windows/access/private_directory.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_folder.h"

namespace {

enum {
    // Exit status of a start that is not a waiter's (see main).
    not_a_waiter = 3,
};

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring own_path()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    return self;
}

// This program again with the given arguments; its process handle.
HANDLE start_self(const std::wstring& arguments)
{
    std::wstring command = L"\"" + own_path() + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return NULL;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

// A job with one process in it that sleeps for ms: the program's tree of a
// run whose helper outlives the child.
HANDLE job_with_sleeper(DWORD ms, HANDLE* sleeper)
{
    HANDLE job = CreateJobObjectW(NULL, NULL);
    std::wstring command = L"\"" + own_path() + L"\" --sleep " + std::to_wstring(ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &startup,
                               &process));
    EXPECT_TRUE(AssignProcessToJobObject(job, process.hProcess)) << GetLastError();
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    *sleeper = process.hProcess;
    return job;
}

// A hold on folder as the launcher keeps one, optionally one that lets the
// folder be renamed (which the launcher's own never does).
HANDLE hold_folder(const std::wstring& folder, bool share_delete)
{
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
    return CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, share, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       NULL);
}

void write_file(const std::wstring& path, const std::string& content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, content.data(), (DWORD)content.size(), &written, NULL));
    CloseHandle(file);
}

const std::string mark_content(onefile::run_mark_content, onefile::run_mark_size);
const std::wstring mark_name(onefile::run_mark_name, onefile::run_mark_name + sizeof onefile::run_mark_name - 1);

// A folder named name in scratch, made private as a launcher makes its
// per-run folder, with mark_bytes at the mark's name (none when null) and a
// file inside.
std::wstring make_folder(const std::wstring& scratch, const std::wstring& name, const char* mark_bytes)
{
    std::wstring folder = scratch + L"\\" + name;
    EXPECT_TRUE(create_private_directory(folder.c_str())) << GetLastError();
    if (mark_bytes != nullptr) {
        write_file(folder + L"\\" + mark_name, mark_bytes);
    }
    write_file(folder + L"\\inner.txt", "data");
    return folder;
}

// A per-run folder as a launcher leaves it to a waiter.
std::wstring make_run_folder(const std::wstring& scratch)
{
    return make_folder(scratch, L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_133", mark_content.c_str());
}

// Whether a process this one started (the waiter) still runs.
bool a_process_started_here_runs()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return true;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        found = found || entry.th32ParentProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return found;
}

// Polls for condition up to ms.
template <class Condition>
bool within(DWORD ms, Condition condition)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (condition()) {
            return true;
        }
        Sleep(50);
    }
    return condition();
}

TEST(FolderWaiter, TheHeldFolderGoesOnlyOnceTheJobsLastProcessHasEnded)
{
    std::wstring scratch = scratch_folder(L"folder_waiter_", L"held");
    std::wstring folder = make_run_folder(scratch);
    HANDLE sleeper = NULL;
    HANDLE job = job_with_sleeper(1500, &sleeper);
    HANDLE hold = hold_folder(folder, false);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(start_folder_waiter(job, folder.c_str(), hold));
    // The launcher's own handles go at once; the waiter has its copies.
    CloseHandle(hold);
    CloseHandle(job);

    Sleep(700);
    EXPECT_TRUE(exists(folder + L"\\inner.txt")) << "removed while the helper still ran";
    ASSERT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0);
    CloseHandle(sleeper);
    EXPECT_TRUE(within(10000, [&] { return !exists(folder); })) << "left after the job's last process ended";
    remove_directory_tree(scratch.c_str());
}

TEST(FolderWaiter, AFolderPutAtTheNameMeanwhileIsLeftAlone)
{
    std::wstring scratch = scratch_folder(L"folder_waiter_", L"swapped");
    std::wstring folder = make_run_folder(scratch);
    std::wstring moved = scratch + L"\\moved";
    HANDLE sleeper = NULL;
    HANDLE job = job_with_sleeper(1000, &sleeper);
    HANDLE hold = hold_folder(folder, true);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(start_folder_waiter(job, folder.c_str(), hold));
    CloseHandle(hold);
    CloseHandle(job);

    // Another folder at the held one's name, with something in it.
    ASSERT_TRUE(MoveFileW(folder.c_str(), moved.c_str())) << GetLastError();
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    std::wstring precious = folder + L"\\precious.txt";
    CloseHandle(CreateFileW(precious.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));

    ASSERT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0);
    CloseHandle(sleeper);
    EXPECT_TRUE(within(10000, [] { return !a_process_started_here_runs(); })) << "the waiter never ended";
    EXPECT_TRUE(exists(precious));
    remove_directory_tree(scratch.c_str());
}

// This program started as a waiter by hand, as any program of the user can
// start a package: inheriting a real job (with nothing in it: the waiter
// would go on at once) and a real hold on hold_path, with path on its
// command line. Its exit status.
DWORD start_waiter_by_hand(const std::wstring& hold_path, const std::wstring& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE job = CreateJobObjectW(&inherit, NULL);
    HANDLE hold = CreateFileW(hold_path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              NULL);
    EXPECT_NE(hold, INVALID_HANDLE_VALUE) << GetLastError();
    std::wstring command = L"\"" + own_path() + L"\" /onefile-folder-waiter " +
                           std::to_wstring((unsigned long long)(ULONG_PTR)job) + L" " +
                           std::to_wstring((unsigned long long)(ULONG_PTR)hold) + L" \"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(hold);
    CloseHandle(job);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) {
        return 0;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, 30000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return status;
}

// Real handles on a folder that is not a per-run folder by every sign:
// nothing is removed, and the start ends with status 2. Only the launcher's
// own kind of folder, handed over as the launcher hands it, goes.
TEST(FolderWaiter, RealHandlesOnAnyOtherFolderRemoveNothing)
{
    const std::wstring run_name = L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_133";
    const std::string other_bytes = mark_content.substr(0, mark_content.size() - 3) + "2\r\n";
    const std::string longer = mark_content + "x";
    const struct {
        const char* what;
        std::wstring name;
        const char* mark;
        // The command line names a sibling of the same shape, not the
        // folder held.
        bool names_another;
        DWORD status;
    } cases[] = {
        {"the user's own folder, even marked", L"Thesis", mark_content.c_str(), false, 2},
        {"a name almost a per-run folder's", L"onefile_12_133x", mark_content.c_str(), false, 2},
        {"a per-run folder's name, no mark", run_name, nullptr, false, 2},
        {"other bytes at the mark's name", run_name, other_bytes.c_str(), false, 2},
        {"more bytes at the mark's name", run_name, longer.c_str(), false, 2},
        {"the path names another folder than the hold", run_name, mark_content.c_str(), true, 2},
        {"a marked per-run folder, as a launcher hands it over", run_name, mark_content.c_str(), false, 0},
    };
    for (const auto& c : cases) {
        std::wstring scratch = scratch_folder(L"folder_waiter_", L"forged");
        std::wstring folder = make_folder(scratch, c.name, c.mark);
        std::wstring sibling = c.names_another ? make_folder(scratch, L"onefile_1_1", mark_content.c_str()) : L"";
        DWORD status = start_waiter_by_hand(folder, c.names_another ? sibling : folder);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(exists(folder + L"\\inner.txt"), c.status != 0) << c.what;
        if (c.names_another) {
            EXPECT_TRUE(exists(sibling + L"\\inner.txt")) << c.what;
        }
        remove_directory_tree(scratch.c_str());
    }
}

// A user can type the waiter's switch; without a job and a folder handle
// the process inherited, the start is an ordinary one.
TEST(FolderWaiter, ACommandLineThatOnlyLooksLikeAWaitersIsNone)
{
    std::wstring folder = scratch_folder(L"folder_waiter_", L"look_alike");
    const std::wstring look_alikes[] = {
        L"/onefile-folder-waiter 0 0 \"" + folder + L"\"",
        L"/onefile-folder-waiter 4 8 \"" + folder + L"\"",
        L"/onefile-folder-waiter job hold \"" + folder + L"\"",
        L"/onefile-folder-waiter 4 8",
        L"/onefile-folder-waiter 4 8 \"" + folder + L"\" more",
    };
    for (const std::wstring& arguments : look_alikes) {
        HANDLE process = start_self(arguments);
        ASSERT_NE(process, (HANDLE)NULL);
        ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(process, &status);
        CloseHandle(process);
        EXPECT_EQ(status, (DWORD)not_a_waiter) << std::string(arguments.begin(), arguments.end());
    }
    EXPECT_TRUE(exists(folder));
    remove_directory_tree(folder.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // As the launcher's wmain begins.
    if (is_folder_waiter_start()) {
        return run_folder_waiter();
    }
    if (argc == 3 && std::string(argv[1]) == "--sleep") {
        Sleep((DWORD)atoi(argv[2]));
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "/onefile-folder-waiter") {
        return not_a_waiter;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
