// The sweep's choices on a scratch temporary folder: which names it takes,
// the grace hour, a folder held open by its launcher or child.
#include "launcher/sweep/sweep.h"
#include "launcher/tree_walk/remove_tree.h"
#include "launcher/unpack_folder/private_directory.h"
#include "launcher/unpack_folder/run_folder_hold.h"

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

// A per-run folder as a launcher makes it, with a file two levels down.
std::wstring make_run_folder(const std::wstring& temp, const std::wstring& name)
{
    std::wstring folder = temp + L"\\" + name;
    EXPECT_TRUE(create_private_directory(folder.c_str())) << GetLastError();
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
    hold_run_folder(held.c_str());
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

}  // namespace
