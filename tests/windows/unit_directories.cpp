// Directory creation: deep trees, what counts as existing, the remembered
// list's limit.
#include "target/directories.h"

#include <windows.h>
#include <shellapi.h>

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
    CreateDirectoryW(path.c_str(), NULL);
    return path;
}

bool is_directory(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void remove_tree(const std::wstring& root)
{
    std::wstring list = root + L'\0';
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = list.c_str();
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&request);
}

// 1500 levels of "d\" make a path of about 3,050 units: deep enough that a
// 4096-unit copy of the path per level (12 MB) would overflow the main
// thread's stack, while the Linux path behind it under Wine (the prefix's
// temporary folder adds some 70 bytes) stays below Linux's 4096-byte limit.
TEST(Directories, DeepTreeIsCreatedAndHoldsAFile)
{
    std::wstring root = scratch_folder(L"deep");
    std::wstring file = root;
    for (int i = 0; i < 1500; i++) {
        file += L"\\d";
    }
    std::wstring directory = file;
    file += L"\\leaf.txt";

    create_parent_directories(file.c_str());
    ASSERT_TRUE(is_directory(directory));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    remove_tree(root);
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
    remove_tree(root);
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
    remove_tree(root);
}

}  // namespace
