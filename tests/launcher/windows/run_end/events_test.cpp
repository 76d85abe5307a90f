// The end of a run: which console and session events remove the tree, the
// grace period for a running child, the disk steps an event takes over, and
// a tree that cannot go.
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/events.h"
#include "launcher/windows/run_end/run_end.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

bool exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// A target directory with a file in it, named for this test, made as the
// launcher makes it.
void make_target(const wchar_t* name)
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp) + L"onefile_cleanup_" + name + L"_" + std::to_wstring(GetCurrentProcessId());
    memset(launcher_state.target_directory, 0, sizeof launcher_state.target_directory);
    wcscpy(launcher_state.target_directory, path.c_str());
    CreateDirectoryW(path.c_str(), NULL);
    std::wstring file = path + L"\\inner.txt";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
}

// Starts this test program again, told to sleep, as a stand-in child.
HANDLE start_sleeper(DWORD ms, DWORD exit_code)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep-then-exit " + std::to_wstring(ms) + L" " +
                           std::to_wstring(exit_code);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
    CloseHandle(process.hThread);
    return process.hProcess;
}

TEST(CleanUp, OnlyTheFiveEventsActAndNothingBeforeExtraction)
{
    make_target(L"events");
    launcher_state.target_life = folder_none;
    EXPECT_TRUE(clean_up_for_event(CTRL_C_EVENT));
    EXPECT_TRUE(exists(launcher_state.target_directory)) << "nothing removed before extraction started";

    launcher_state.target_life = folder_run_made;
    for (DWORD other : {3u, 4u, 7u, 100u}) {
        EXPECT_FALSE(console_control_handler(other));
        EXPECT_TRUE(exists(launcher_state.target_directory)) << other;
    }
    // (The handler itself ends the process after these; the clean-up it
    // runs is tested here.)
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
        make_target(L"events");
        EXPECT_TRUE(clean_up_for_event(event));
        EXPECT_FALSE(exists(launcher_state.target_directory)) << event;
    }
    // Already gone: one attempt, one test, back at once.
    clean_up();
}

// Creates a file (and its folders) under the target directory.
void make_file(const std::wstring& relative)
{
    std::wstring path = std::wstring(launcher_state.target_directory) + L"\\" + relative;
    for (size_t slash = path.find(L'\\', wcslen(launcher_state.target_directory) + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), NULL);
    }
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
}

// Every entry under folder, relative to it, sorted.
void list_tree(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>* names)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        names->insert(prefix + name);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_tree(folder + L"\\" + name, prefix + name + L"\\", names);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// A file held open without delete sharing (here by the test itself, as
// another process would) stays, with the folders above it; every other
// entry goes, whatever its place in the listing, and the tree is tried
// again until the file is let go.
TEST(CleanUp, FileHeldOpenStaysAloneAndTheTreeIsRetried)
{
    const wchar_t* files[] = {L"a.txt", L"m\\before.txt", L"m\\held.txt", L"m\\sub\\deep.txt", L"m\\zz.txt",
                              L"z\\sub\\last.txt"};
    for (bool let_go_during_clean_up : {false, true}) {
        make_target(L"held");
        launcher_state.target_life = folder_run_made;
        for (const wchar_t* file : files) {
            make_file(file);
        }
        std::wstring held_path = std::wstring(launcher_state.target_directory) + L"\\m\\held.txt";
        HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        if (!let_go_during_clean_up) {
            EXPECT_FALSE(remove_directory_tree(launcher_state.target_directory));
            clean_up();
            std::set<std::wstring> left;
            list_tree(launcher_state.target_directory, L"", &left);
            EXPECT_EQ(left, (std::set<std::wstring>{L"m", L"m\\held.txt"}));
            CloseHandle(held);
            clean_up();
        } else {
            // Let go after a few attempts: a later one removes the rest.
            HANDLE closer = CreateThread(
                NULL, 0,
                [](void* file) -> DWORD {
                    Sleep(500);
                    CloseHandle((HANDLE)file);
                    return 0;
                },
                held, 0, NULL);
            ASSERT_NE(closer, (HANDLE)NULL);
            clean_up();
            WaitForSingleObject(closer, INFINITE);
            CloseHandle(closer);
        }
        EXPECT_FALSE(exists(launcher_state.target_directory)) << let_go_during_clean_up;
    }
}

// The child's grace depends on the event: 5 s at the end of a run and on
// Ctrl+C; 2 s on closing the console, after which Windows ends the launcher
// about 5 s after the event whatever it is doing. An event ends what is
// left with STATUS_CONTROL_C_EXIT, the status the launcher itself ends with.
TEST(CleanUp, ChildGetsTheGracePeriodOfItsEventThenIsTerminated)
{
    launcher_state.target_life = folder_none;
    struct Case {
        DWORD event;  // 0xFFFF: the end of an ordinary run
        DWORD sleep_ms;
        DWORD expected_exit;
        DWORD at_least_ms, at_most_ms;
    };
    const Case cases[] = {
        {0xFFFF, 1000, 42, 900, 4900},          // ends by itself within the grace
        {0xFFFF, 30000, 0, 4900, 12000},        // ended after 5 s
        {CTRL_C_EVENT, 30000, STATUS_CONTROL_C_EXIT, 4900, 12000},  // the same on Ctrl+C
        {CTRL_CLOSE_EVENT, 1000, 42, 900, 1900}, // ends by itself within 2 s
        {CTRL_CLOSE_EVENT, 30000, STATUS_CONTROL_C_EXIT, 1900, 4500}, // well within the 5 s Windows allows
    };
    for (const Case& c : cases) {
        HANDLE child = start_sleeper(c.sleep_ms, 42);
        HANDLE watch = NULL;
        DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS);
        launcher_state.child_process = child;
        ULONGLONG start = GetTickCount64();
        if (c.event == 0xFFFF) {
            clean_up();
        } else {
            EXPECT_TRUE(clean_up_for_event(c.event));
        }
        ULONGLONG took = GetTickCount64() - start;
        DWORD status = 7;
        EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
        GetExitCodeProcess(watch, &status);
        EXPECT_EQ(status, c.expected_exit) << c.event << " " << c.sleep_ms;
        EXPECT_GE(took, c.at_least_ms) << c.event << " " << c.sleep_ms;
        EXPECT_LE(took, c.at_most_ms) << c.event << " " << c.sleep_ms;
        CloseHandle(watch);
        // The handle still belongs to its owner, which closes it once.
        EXPECT_TRUE(CloseHandle(child));
        launcher_state.child_process = NULL;
    }
}

// Runs this test program again in one of the modes of main below and
// returns its exit status; fails the test when it does not end within
// wait_ms.
DWORD run_mode(const wchar_t* mode, DWORD wait_ms)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + mode;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    EXPECT_TRUE(CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
    CloseHandle(process.hThread);
    DWORD status = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, wait_ms) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "still running after " << wait_ms << " ms";
        TerminateProcess(process.hProcess, 1);
    } else {
        GetExitCodeProcess(process.hProcess, &status);
    }
    CloseHandle(process.hProcess);
    return status;
}

// Once an event has begun the clean-up, the main thread's next disk step
// (writing a file, starting the child) never comes back: the process ends
// with the interrupted run's status, as the console's default handling
// would end it.
TEST(CleanUp, NoDiskStepAfterAnEventTookTheTree)
{
    EXPECT_EQ(run_mode(L"--disk-step-after-event", 30000), STATUS_CONTROL_C_EXIT);
}

// An event's clean-up never waits unbounded for the main thread: not for a
// disk step stuck in the file system (it waits 3 s, then leaves the disk
// alone), nor for one whose fatal error shows a message box (the error lets
// go of the step; the disk stays as the error leaves it).
TEST(CleanUp, EventNeverWaitsForeverForAStuckDiskStep)
{
    for (const wchar_t* mode : {L"--event-while-disk-step-stuck", L"--event-while-fatal-error-shows"}) {
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(run_mode(mode, 20000), 0u) << mode;
        EXPECT_LT(GetTickCount64() - start, 15000u) << mode;
    }
}

// The end of the session that comes while the main thread removes the
// folder at the end of an ordinary run (on Windows the usual order: the
// launcher is asked after its program) answers only once the folder is
// gone: once answered, the process may be ended at any moment.
TEST(CleanUp, SessionEndWaitsForTheOrdinaryCleanUp)
{
    EXPECT_EQ(run_mode(L"--session-end-during-ordinary-clean-up", 30000), 0u);
}

// Unpacking creates paths of any length; removing them must too. 100-unit
// names five levels down take the deepest file past 500 units.
TEST(CleanUp, TreeBeyondMaxPathWithReadOnlyEntriesIsRemoved)
{
    make_target(L"long");
    launcher_state.target_life = folder_run_made;
    std::wstring path = L"\\\\?\\" + std::wstring(launcher_state.target_directory);
    for (wchar_t letter : {L'a', L'b', L'c', L'd', L'e'}) {
        path += L"\\" + std::wstring(100, letter);
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL)) << GetLastError();
    }
    std::wstring file = path + L"\\deep.txt";
    HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, NULL);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    ASSERT_GT(file.size(), 500u);
    clean_up();
    EXPECT_FALSE(exists(launcher_state.target_directory));
}

}  // namespace

// A main thread in a disk step that does not come back: stuck in the file
// system, or showing a fatal error (which lets go of the step first).
DWORD WINAPI stay_in_disk_step(void* fatal)
{
    begin_disk_step();
    if (fatal != NULL) {
        leave_disk_step_for_fatal_error();
    }
    Sleep(INFINITE);
    return 0;
}

// The modes the tests above run in a process of their own: each leaves
// the process's clean-up state as only the end of a launcher does.
int run_test_mode(const std::string& mode)
{
    prepare_clean_up(NULL);
    if (mode == "--disk-step-after-event") {
        launcher_state.target_life = folder_none;
        clean_up_for_event(CTRL_BREAK_EVENT);
        begin_disk_step();
        return 99;  // never reached
    }
    if (mode == "--session-end-during-ordinary-clean-up") {
        // 0: the folder was gone when the event came back.
        make_target(L"session");
        launcher_state.target_life = folder_run_made;
        std::wstring held_path = std::wstring(launcher_state.target_directory) + L"\\inner.txt";
        HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        // Let go after 800 ms: the clean-up's retries remove it then.
        HANDLE closer = CreateThread(
            NULL, 0,
            [](void* file) -> DWORD {
                Sleep(800);
                CloseHandle((HANDLE)file);
                return 0;
            },
            held, 0, NULL);
        if (!claim_ordinary_end()) {
            return 4;
        }
        HANDLE main_thread = CreateThread(
            NULL, 0,
            [](void*) -> DWORD {
                clean_up();
                return 0;
            },
            NULL, 0, NULL);
        Sleep(200);
        clean_up_for_event(CTRL_LOGOFF_EVENT);
        bool gone = !exists(launcher_state.target_directory);
        WaitForSingleObject(main_thread, INFINITE);
        WaitForSingleObject(closer, INFINITE);
        return gone ? 0 : 3;
    }
    // 0: the event came back in time and the folder is still there.
    make_target(L"stuck");
    launcher_state.target_life = folder_run_made;
    void* fatal = mode == "--event-while-fatal-error-shows" ? (void*)1 : NULL;
    HANDLE step = CreateThread(NULL, 0, stay_in_disk_step, fatal, 0, NULL);
    Sleep(200);
    ULONGLONG start = GetTickCount64();
    clean_up_for_event(CTRL_C_EVENT);
    ULONGLONG took = GetTickCount64() - start;
    bool kept = exists(launcher_state.target_directory);
    remove_directory_tree(launcher_state.target_directory);
    CloseHandle(step);
    if (took > 10000) {
        return 1;
    }
    return kept ? 0 : 2;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--sleep-then-exit") {
        Sleep((DWORD)atoi(argv[2]));
        return atoi(argv[3]);
    }
    if (argc == 2 && std::string(argv[1]).rfind("--", 0) == 0 && std::string(argv[1]) != "--gtest_list_tests" &&
        std::string(argv[1]).find("gtest") == std::string::npos) {
        ExitProcess((UINT)run_test_mode(argv[1]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
