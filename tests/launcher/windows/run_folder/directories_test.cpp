// Directory creation: deep trees, what counts as existing, the remembered
// list's limit; the target directory, which must be new.
#include "launcher/windows/package/extract.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/run_end/run_end.h"
#include "launcher/windows/run_folder/directories.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder.h"
#include "launcher/windows/run_folder/run_folder_hold.h"
#include "format/run_names.h"

#include <windows.h>

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

std::wstring scratch_folder(const wchar_t* name)
{
    return ::scratch_folder(L"onefile_unit_", name);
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

std::string file_content(const std::wstring& path)
{
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
            content.append(buffer, got);
        }
        CloseHandle(file);
    }
    return content;
}

// The per-run folder is made even where the temporary folder is missing; it
// is private, carries the mark, and while it is held nobody can open it for
// deleting or renaming, while opens that share no delete access still work.
TEST(RunFolder, IsMadePrivateMarkedAndHeldBelowAMissingTemporaryFolder)
{
    std::wstring root = scratch_folder(L"target");
    std::wstring target = root + L"\\missing\\temp\\onefile_1_2";
    memset(&launcher_state, 0, sizeof launcher_state);
    wcscpy(launcher_state.target_directory, target.c_str());
    ASSERT_TRUE(create_run_folder()) << GetLastError();
    EXPECT_STREQ(launcher_state.target_directory, target.c_str()) << "a trusted temporary folder is kept";
    EXPECT_TRUE(is_directory(target));
    EXPECT_TRUE(is_owned_by_current_user(target.c_str()));
    std::wstring mark = target + L"\\" + std::wstring(onefile::run_mark_name, onefile::run_mark_name + strlen(onefile::run_mark_name));
    EXPECT_EQ(file_content(mark), std::string(onefile::run_mark_content));
    EXPECT_NE(GetFileAttributesW(mark.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    close_record_folders();

    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE for_delete = CreateFileW(target.c_str(), DELETE, share_all, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    EXPECT_EQ(for_delete, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    HANDLE listing = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, NULL);
    EXPECT_NE(listing, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(listing);

    // The launcher lets go of its folder before removing it, as here.
    release_run_folder();
    for_delete = CreateFileW(target.c_str(), DELETE, share_all, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    EXPECT_NE(for_delete, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(for_delete);
    remove_directory_tree(root.c_str());
}

// Records are made relative to their folders' handles, as Windows would
// resolve their names in a path.
TEST(RecordFolders, NamesAreNormalizedAsInAPath)
{
    struct {
        const wchar_t* name;
        const wchar_t* normalized;
    } cases[] = {
        {L"a/b\\c.txt", L"a\\b\\c.txt"},
        {L"a//b\\\\c", L"a\\b\\c"},
        {L"dir.\\file.", L"dir\\file"},
        {L"dir...\\x", L"dir...\\x"},
        {L"name. . ", L"name"},
        {L"dir\\", L"dir\\"},
        {L"program.exe", L"program.exe"},
    };
    for (const auto& c : cases) {
        wchar_t out[64];
        size_t length = normalize_record_path(out, c.name, wcslen(c.name));
        EXPECT_STREQ(out, c.normalized) << c.name;
        EXPECT_EQ(length, wcslen(c.normalized));
    }
}

std::vector<unsigned char> package_bytes(const std::wstring& first_name)
{
    // Records: UTF-16 name, 0 unit, 64-bit size, data; then a 0 unit.
    std::vector<unsigned char> stream;
    auto add_record = [&stream](const std::wstring& name, const std::string& data) {
        for (wchar_t unit : name + L'\0') {
            stream.push_back((unsigned char)unit);
            stream.push_back((unsigned char)(unit >> 8));
        }
        for (int i = 0; i < 8; i++) {
            stream.push_back((unsigned char)((uint64_t)data.size() >> (8 * i)));
        }
        stream.insert(stream.end(), data.begin(), data.end());
    };
    add_record(first_name, "first file");
    add_record(L"sub\\second.txt", "second file");
    stream.push_back(0);
    stream.push_back(0);
    std::vector<unsigned char> out = {'Q', 'V', 'Y'};
    out.resize(3 + ZSTD_compressBound(stream.size()));
    size_t size = ZSTD_compress(out.data() + 3, out.size() - 3, stream.data(), stream.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(3 + size);
    return out;
}

std::vector<std::wstring> names_in(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

// A directory or file already at the target's name (another user's, made
// in advance) stops the unpacking with the error exit before its first file:
// nothing is written into it, and the clean-up does not touch it. The death
// test's child runs this body again: the name carries no process id, so
// both see the same folder.
TEST(TargetDirectoryDeathTest, ExistingOneStopsTheUnpackingBeforeAnythingIsWritten)
{
    wchar_t temp[MAX_PATH + 1];
    std::wstring root = std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)) + L"onefile_unit_planted";
    remove_directory_tree(root.c_str());
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), NULL));
    std::wstring target = root + L"\\onefile_1_2";
    std::vector<unsigned char> package = package_bytes(L"program.exe");
    for (bool folder : {true, false}) {
        remove_directory_tree(target.c_str());
        DeleteFileW(target.c_str());
        std::wstring planted = folder ? target + L"\\planted.txt" : target;
        if (folder) {
            ASSERT_TRUE(CreateDirectoryW(target.c_str(), NULL));
        }
        HANDLE file = CreateFileW(planted.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, "planted", 7, &written, NULL);
        CloseHandle(file);

        memset(&launcher_state, 0, sizeof launcher_state);
        wcscpy(launcher_state.target_directory, target.c_str());
        launcher_state.target_life = folder_run_pending;
        std::string path_pattern;
        for (wchar_t unit : target) {
            path_pattern += unit == L'\\' ? std::string("\\\\") : std::string(1, (char)unit);
        }
        EXPECT_EXIT(
            {
                open_attached_bytes(package.data(), package.size());
                extract_files();
            },
            ::testing::ExitedWithCode(2),
            "^Error, target directory '" + path_pattern + "' already exists; refusing to unpack into it\\.\n$")
            << (folder ? "folder" : "file");

        if (folder) {
            EXPECT_EQ(names_in(target), std::vector<std::wstring>{L"planted.txt"});
        } else {
            EXPECT_FALSE(is_directory(target));
        }
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ASSERT_TRUE(GetFileAttributesExW(planted.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.nFileSizeLow, 7u);

        // An interrupt now would find a directory the launcher did not make.
        clean_up();
        EXPECT_EQ(names_in(root), std::vector<std::wstring>{L"onefile_1_2"});
    }
    remove_directory_tree(root.c_str());
}

}  // namespace
