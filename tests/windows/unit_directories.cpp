// Directory creation: deep trees, what counts as existing, the remembered
// list's limit.
#include "target/directories.h"
#include "target/remove_tree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A fresh folder under the temporary directory for each test.
std::wstring scratch_folder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp, length) + L"onefile_unit_" + name + L"_" +
                        std::to_wstring(GetCurrentProcessId());
    // Wine reuses process ids: whatever an interrupted run left goes first.
    remove_directory_tree(path.c_str());
    CreateDirectoryW(path.c_str(), NULL);
    return path;
}

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 400 levels: a 4096-unit copy of the path per level (3.2 MB) would
// overflow the main thread's stack, while the path (about 850 units) keeps
// the Linux path behind it under Wine well below Linux's 4096-byte limit.
// Deeper trees cost quadratic time under Wine, which resolves every
// component of the path on every call.
TEST(Directories, DeepTreeIsCreatedAndHoldsAFile)
{
    std::wstring root = scratch_folder(L"deep");
    std::wstring file = root;
    for (int i = 0; i < 400; i++) {
        file += L"\\d";
    }
    std::wstring directory = file;
    file += L"\\leaf.txt";

    create_parent_directories(file.c_str());
    ASSERT_TRUE(is_directory(directory));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    remove_directory_tree(root.c_str());
}

TEST(Directories, WhatCountsAsExisting)
{
    std::wstring root = scratch_folder(L"exists");
    EXPECT_TRUE(ensure_directory(L"C:"));
    EXPECT_TRUE(ensure_directory(root.c_str())) << "exists already";
    EXPECT_TRUE(ensure_directory(root.c_str())) << "remembered";

    std::wstring file = root + L"\\plain.txt";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    EXPECT_TRUE(ensure_directory(file.c_str())) << "a file of that name also reports ERROR_ALREADY_EXISTS";

    std::wstring orphan = root + L"\\missing\\child";
    EXPECT_FALSE(ensure_directory(orphan.c_str()));
    EXPECT_FALSE(is_directory(orphan));

    // Names without a backslash past the first unit have no parent to make.
    create_parent_directories(L"\\x.txt");
    create_parent_directories(L"x.txt");
    create_parent_directories(L"C:\\x.txt");
    remove_directory_tree(root.c_str());
}

// A remembered directory is answered from the list without asking the
// system (so one removed behind the list's back still counts as existing),
// and only a path equal unit for unit is taken for it.
TEST(Directories, RememberedPathsMatchExactly)
{
    std::wstring root = scratch_folder(L"exact");
    for (const wchar_t* name : {L"\\ab", L"\\cd"}) {
        std::wstring path = root + name;
        ASSERT_TRUE(ensure_directory(path.c_str()));
        ASSERT_TRUE(RemoveDirectoryW(path.c_str()));
    }

    // Each path is ensured in turn; then, whether a directory stands there.
    struct {
        std::wstring path;
        bool made;
    } cases[] = {
        {root + L"\\ab", false},   // remembered: no system call, nothing made
        {root + L"\\ba", true},    // same length, other units
        {root + L"\\AB", true},    // differs in case only
        {root + L"\\cd\\", true},  // trailing backslash: another path
    };
    for (const auto& c : cases) {
        std::string label(c.path.begin(), c.path.end());
        EXPECT_TRUE(ensure_directory(c.path.c_str())) << label;
        EXPECT_EQ(is_directory(c.path), c.made) << label;
    }
    remove_directory_tree(root.c_str());
}

TEST(Directories, MoreThanTheRememberedLimitStillWorks)
{
    std::wstring root = scratch_folder(L"many");
    for (int i = 0; i < 1100; i++) {
        std::wstring file = root + L"\\" + std::to_wstring(i) + L"\\sub\\f";
        create_parent_directories(file.c_str());
        ASSERT_TRUE(is_directory(root + L"\\" + std::to_wstring(i) + L"\\sub")) << i;
    }
    // Past the limit a directory is confirmed by the system again.
    std::wstring again = root + L"\\1099\\sub";
    EXPECT_TRUE(ensure_directory(again.c_str()));
    remove_directory_tree(root.c_str());
}

}  // namespace
