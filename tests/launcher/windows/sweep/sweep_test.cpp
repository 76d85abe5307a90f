// The sweep's choices on a scratch temporary folder: which names it takes,
// the grace hour, a folder held open by its launcher or child, the mark.
#include "format/run_names.h"
#include "launcher/windows/sweep/sweep.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/run_folder/run_folder_hold.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

const unsigned long long hour = 36000000000ull;

unsigned long long filetime_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

std::wstring mark_path(const std::wstring& folder)
{
    const char* name = onefile::run_mark_name;
    return folder + L"\\" + std::wstring(name, name + sizeof onefile::run_mark_name - 1);
}

// A per-run folder as a launcher makes it, with its mark and a file two
// levels down; without the mark when marked is false.
std::wstring make_run_folder(const std::wstring& temp, const std::wstring& name, bool marked = true)
{
    std::wstring folder = temp + L"\\" + name;
    EXPECT_TRUE(create_private_directory(folder.c_str())) << GetLastError();
    if (marked) {
        write_file(mark_path(folder), mark_content);
    }
    CreateDirectoryW((folder + L"\\sub").c_str(), NULL);
    CloseHandle(CreateFileW((folder + L"\\sub\\file.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_READONLY, NULL));
    return folder;
}

std::wstring old_name(unsigned long long pid, unsigned long long hours_ago)
{
    return L"onefile_" + std::to_wstring(pid) + L"_" + std::to_wstring(filetime_now() - hours_ago * hour);
}

void sweep_now(const std::wstring& temp)
{
    volatile LONG stop = 0;
    LONG budget = sweep_entry_budget;
    sweep_temporary_folder(temp.c_str(), &stop, &budget);
}

TEST(Sweep, TakesOldFoldersOfTheExactShapeOnly)
{
    std::wstring temp = scratch_folder(L"sweep_", L"shapes");
    // Process ids no process has: OpenProcess refuses them.
    std::wstring gone = make_run_folder(temp, old_name(4000000000u, 2));
    std::wstring recent = make_run_folder(temp, old_name(4000000000u, 0));
    std::vector<std::wstring> others;
    for (const std::wstring& name : {L"onefile_x_" + std::to_wstring(filetime_now() - 2 * hour),
                                     old_name(4000000000u, 2) + L"_1", old_name(4000000000u, 2) + L".bak",
                                     L"onefile__" + std::to_wstring(filetime_now() - 2 * hour),
                                     std::wstring(L"onefile_1_")}) {
        others.push_back(make_run_folder(temp, name));
    }
    sweep_now(temp);
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(recent + L"\\sub\\file.txt"));
    for (const std::wstring& other : others) {
        EXPECT_TRUE(exists(other + L"\\sub\\file.txt")) << other;
    }
    remove_directory_tree(temp.c_str());
}

TEST(Sweep, PassesOverAFolderHeldOpenForReading)
{
    std::wstring temp = scratch_folder(L"sweep_", L"held");
    std::wstring held = make_run_folder(temp, old_name(4000000000u, 2));
    // A hold as the launcher takes it: list access, sharing read and write.
    HANDLE hold = CreateFileW(held.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    set_run_folder_hold(hold);
    sweep_now(temp);
    EXPECT_TRUE(exists(held + L"\\sub\\file.txt")) << "the launcher's hold keeps it";
    release_run_folder();
    sweep_now(temp);
    EXPECT_FALSE(exists(held));
    remove_directory_tree(temp.c_str());
}

// The id in the name is this process's, but this process started after the
// folder's time: the id was reused, the folder's launcher is gone.
TEST(Sweep, AReusedProcessIdDoesNotKeepAFolder)
{
    std::wstring temp = scratch_folder(L"sweep_", L"reused_id");
    std::wstring folder = make_run_folder(temp, old_name(GetCurrentProcessId(), 2));
    sweep_now(temp);
    EXPECT_FALSE(exists(folder));
    remove_directory_tree(temp.c_str());
}

// Only a folder that carries the mark, exactly as a launcher writes it, is
// taken: anything else at the mark's name, or the mark anywhere else, leaves
// the folder as it is.
TEST(Sweep, TakesOnlyFoldersThatCarryTheMark)
{
    std::wstring temp = scratch_folder(L"sweep_", L"mark");
    const struct {
        const char* what;
        void (*mark)(const std::wstring& folder);
        bool taken;
    } cases[] = {
        {"the mark", [](const std::wstring& f) { write_file(mark_path(f), mark_content); }, true},
        {"no mark", [](const std::wstring&) {}, false},
        {"an empty mark", [](const std::wstring& f) { write_file(mark_path(f), ""); }, false},
        {"other content of the same length",
         [](const std::wstring& f) {
             std::string other = mark_content;
             other[other.size() - 3] ^= 1;
             write_file(mark_path(f), other);
         },
         false},
        {"one byte more", [](const std::wstring& f) { write_file(mark_path(f), mark_content + "x"); }, false},
        {"one byte less",
         [](const std::wstring& f) { write_file(mark_path(f), mark_content.substr(0, mark_content.size() - 1)); },
         false},
        {"a folder at the mark's name",
         [](const std::wstring& f) { CreateDirectoryW(mark_path(f).c_str(), NULL); }, false},
        {"the mark with a second name",
         [](const std::wstring& f) {
             write_file(f + L"\\other.txt", mark_content);
             EXPECT_TRUE(CreateHardLinkW(mark_path(f).c_str(), (f + L"\\other.txt").c_str(), NULL));
         },
         false},
        {"the mark one level down",
         [](const std::wstring& f) { write_file(mark_path(f + L"\\sub"), mark_content); }, false},
    };
    std::vector<std::wstring> folders;
    for (const auto& c : cases) {
        folders.push_back(make_run_folder(temp, old_name(4000000000u, 2 + folders.size()), false));
        c.mark(folders.back());
    }
    sweep_now(temp);
    for (size_t i = 0; i < folders.size(); i++) {
        EXPECT_EQ(exists(folders[i]), !cases[i].taken) << cases[i].what;
        if (!cases[i].taken) {
            EXPECT_TRUE(exists(folders[i] + L"\\sub\\file.txt")) << cases[i].what;
        }
    }
    remove_directory_tree(temp.c_str());
}

// An old folder that can be emptied only in part (a file in it is held
// open without delete sharing) keeps its mark, so a later start's sweep
// takes the rest.
TEST(Sweep, AFolderEmptiedInPartKeepsItsMarkForALaterSweep)
{
    std::wstring temp = scratch_folder(L"sweep_", L"in_part");
    std::wstring folder = make_run_folder(temp, old_name(4000000000u, 2));
    write_file(folder + L"\\held.txt", "held");
    HANDLE held = CreateFileW((folder + L"\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    sweep_now(temp);
    EXPECT_TRUE(exists(mark_path(folder)));
    EXPECT_TRUE(exists(folder + L"\\held.txt"));
    EXPECT_FALSE(exists(folder + L"\\sub"));
    CloseHandle(held);
    sweep_now(temp);
    EXPECT_FALSE(exists(folder));
    remove_directory_tree(temp.c_str());
}

// Feedback files its children never deleted: an old plain file of the
// user's goes; one of the last hour, or with a second name, stays.
TEST(Sweep, TakesOldFeedbackFilesOfOneName)
{
    std::wstring temp = scratch_folder(L"sweep_", L"feedback");
    const struct {
        unsigned long long pid;
        unsigned long long hours_ago;
        bool second_name;
        bool taken;
    } cases[] = {
        {4000000000u, 2, false, true},
        {4000000001u, 0, false, false},
        {4000000002u, 2, true, false},
    };
    for (const auto& c : cases) {
        std::wstring path = temp + L"\\onefile_" + std::to_wstring(c.pid) + L"_splash_feedback.tmp";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Wine derives a creation time from the other times: all are set.
        unsigned long long made = filetime_now() - c.hours_ago * hour;
        FILETIME time = {(DWORD)made, (DWORD)(made >> 32)};
        EXPECT_TRUE(SetFileTime(file, &time, &time, &time));
        CloseHandle(file);
        if (c.second_name) {
            EXPECT_TRUE(CreateHardLinkW((temp + L"\\other_name").c_str(), path.c_str(), NULL));
        }
    }
    sweep_now(temp);
    for (const auto& c : cases) {
        std::wstring path = temp + L"\\onefile_" + std::to_wstring(c.pid) + L"_splash_feedback.tmp";
        EXPECT_EQ(exists(path), !c.taken) << c.pid;
    }
    remove_directory_tree(temp.c_str());
}

}  // namespace
