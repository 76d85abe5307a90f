// The tree walk: its order at the root (a per-run folder's mark goes last,
// only once everything else of the root is gone, so that a tree removed in
// part, or by a walk stopped early, still carries it), and the trees it
// must remove without following a link or touching what lies outside.
#include "format/run_names.h"
#include "launcher/windows/tree_walk/remove_tree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_folder.h"

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_file(const std::wstring& path, const char* content)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    WriteFile(file, content, (DWORD)strlen(content), &written, NULL);
    CloseHandle(file);
}

// A folder of its own with one file in it, as the tests of links and wide
// trees below start from.
std::wstring folder_with_a_file(const wchar_t* name)
{
    std::wstring folder = scratch_folder(L"remove_tree_", name);
    CloseHandle(CreateFileW((folder + L"\\inner.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    return folder;
}

const std::wstring mark_name(onefile::run_mark_name, onefile::run_mark_name + sizeof onefile::run_mark_name - 1);

// A tree with the mark (named as given) at its root among other files and
// folders. Wine lists a folder in no set order, so the files around it
// have names before and after it in any order.
void make_tree(const std::wstring& root, const std::wstring& mark)
{
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), NULL));
    write_file(root + L"\\" + mark, onefile::run_mark_content);
    for (const wchar_t* folder : {L"\\a", L"\\z", L"\\z\\deeper"}) {
        ASSERT_TRUE(CreateDirectoryW((root + folder).c_str(), NULL));
    }
    for (const wchar_t* file : {L"\\0.txt", L"\\b.txt", L"\\p.txt", L"\\~.txt", L"\\a\\x.txt", L"\\z\\deeper\\y.txt"}) {
        write_file(root + file, "data");
    }
}

// The entries of folder, "." and ".." aside.
int entry_count(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int count = 0;
    do {
        std::wstring name = found.cFileName;
        count += name != L"." && name != L"..";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

TEST(RemoveTree, AFreeTreeGoesWholly)
{
    std::wstring temp = scratch_folder(L"remove_tree_", L"free");
    std::wstring root = temp + L"\\tree";
    make_tree(root, mark_name);
    EXPECT_TRUE(remove_directory_tree(root.c_str()));
    EXPECT_FALSE(exists(root));
    remove_directory_tree(temp.c_str());
}

// A file held open without delete sharing cannot go; wherever it is in the
// tree, the mark stays with it and everything else goes. So does the mark
// of a root that is itself held so (a program's current folder, say): the
// root, emptied but for the mark, stays marked. Once let go of, the rest
// goes with the mark.
TEST(RemoveTree, TheMarkStaysWithWhatCannotGo)
{
    const struct {
        const wchar_t* held;
        const wchar_t* mark;
    } cases[] = {
        {L"\\0.txt", mark_name.c_str()},
        {L"\\~.txt", mark_name.c_str()},
        {L"\\z\\deeper\\y.txt", mark_name.c_str()},
        {L"\\a\\x.txt", L"ONEFILE-RUN.MARK"},  // the name in any case
        {L"", mark_name.c_str()},               // the root itself
    };
    std::wstring temp = scratch_folder(L"remove_tree_", L"held");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " " << c.mark);
        std::wstring root = temp + L"\\tree";
        make_tree(root, c.mark);
        HANDLE held = CreateFileW((root + c.held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(remove_directory_tree(root.c_str()));
        EXPECT_TRUE(exists(root + L"\\" + c.mark));
        EXPECT_TRUE(exists(root + c.held));
        EXPECT_FALSE(exists(root + L"\\b.txt"));
        EXPECT_FALSE(exists(root + L"\\p.txt"));
        CloseHandle(held);
        EXPECT_TRUE(remove_directory_tree(root.c_str()));
        EXPECT_FALSE(exists(root));
    }
    remove_directory_tree(temp.c_str());
}

// A file held open with delete sharing is deleted, but without POSIX
// semantics (Wine, Windows before 10 1809) its name stays until its holder
// lets go, and so does the root: the mark then stays too. Where the name
// goes at once, the whole tree goes. Either way the root never stays
// without its mark.
TEST(RemoveTree, TheMarkStaysWhileADeletedFileKeepsItsName)
{
    std::wstring temp = scratch_folder(L"remove_tree_", L"pending");
    std::wstring root = temp + L"\\tree";
    make_tree(root, mark_name);
    HANDLE held = CreateFileW((root + L"\\p.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    bool removed = remove_directory_tree(root.c_str());
    EXPECT_EQ(removed, !exists(root));
    EXPECT_EQ(exists(root), exists(root + L"\\" + mark_name));
    CloseHandle(held);
    if (!removed) {
        EXPECT_TRUE(remove_directory_tree(root.c_str()));
    }
    EXPECT_FALSE(exists(root));
    remove_directory_tree(temp.c_str());
}

// A walk stopped by its budget, whichever entries it reached, leaves the
// mark as long as anything else of the root is there.
TEST(RemoveTree, AWalkStoppedEarlyLeavesTheMark)
{
    std::wstring temp = scratch_folder(L"remove_tree_", L"budget");
    std::wstring root = temp + L"\\tree";
    make_tree(root, mark_name);
    HANDLE parent = CreateFileW(temp.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    ASSERT_NE(parent, INVALID_HANDLE_VALUE);
    int walks = 0;
    bool removed = false;
    while (!removed && walks < 20) {
        LONG budget = 2;
        removed = remove_tree_under(&clean_up_walk, parent, L"tree", 4, NULL, &budget);
        walks++;
        if (exists(root) && entry_count(root) > 1) {
            EXPECT_TRUE(exists(root + L"\\" + mark_name)) << "after walk " << walks;
        }
    }
    EXPECT_TRUE(removed);
    EXPECT_GT(walks, 2);
    EXPECT_FALSE(exists(root));
    CloseHandle(parent);
    remove_directory_tree(temp.c_str());
}

// A link the child made inside the tree goes with the tree; what it points
// to stays.
TEST(RemoveTree, LinkIsRemovedNotFollowed)
{
    std::wstring outside = folder_with_a_file(L"outside");
    std::wstring linked = folder_with_a_file(L"linked");
    std::wstring link = linked + L"\\link";
    BOOL made = CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteFileW((outside + L"\\inner.txt").c_str());
        RemoveDirectoryW(outside.c_str());
        remove_directory_tree(linked.c_str());
        GTEST_SKIP() << "no directory links here (made " << made << ", attributes " << attributes << ")";
    }
    ASSERT_TRUE(exists((link + L"\\inner.txt").c_str()));
    EXPECT_TRUE(remove_directory_tree(linked.c_str()));
    EXPECT_FALSE(exists(linked.c_str()));
    EXPECT_TRUE(exists((outside + L"\\inner.txt").c_str()));
    DeleteFileW((outside + L"\\inner.txt").c_str());
    RemoveDirectoryW(outside.c_str());
}

// Attributes belong to the file, not the name: a read-only file that also
// has a name outside the tree keeps its attributes. Where the system can
// delete a read-only name without clearing the attribute (Windows 10 1809
// and later) the name in the tree goes; elsewhere (Wine 8) it stays.
TEST(RemoveTree, HardLinkToReadOnlyFileOutsideKeepsItsAttributes)
{
    std::wstring outside = folder_with_a_file(L"outside_file");
    std::wstring precious = outside + L"\\precious.txt";
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    CloseHandle(CreateFileW(precious.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, attributes, NULL));
    std::wstring hard_linked = folder_with_a_file(L"hard_linked");
    std::wstring link = hard_linked + L"\\link.txt";
    if (!CreateHardLinkW(link.c_str(), precious.c_str(), NULL)) {
        GTEST_SKIP() << "no hard links here: " << GetLastError();
    }
    DWORD before = GetFileAttributesW(precious.c_str());
    ASSERT_NE(before & FILE_ATTRIBUTE_READONLY, 0u);
    bool removed = remove_directory_tree(hard_linked.c_str());
    EXPECT_EQ(GetFileAttributesW(precious.c_str()), before);
    EXPECT_EQ(removed, !exists(link.c_str()));
    EXPECT_FALSE(exists(std::wstring(hard_linked + L"\\inner.txt").c_str()));
    SetFileAttributesW(precious.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(remove_directory_tree(hard_linked.c_str()));
    EXPECT_TRUE(remove_directory_tree(outside.c_str()));
}

// A folder of 1,000 subfolders side by side, one read-only file in some.
TEST(RemoveTree, WideFolderIsRemoved)
{
    std::wstring wide = folder_with_a_file(L"wide");
    for (int i = 0; i < 1000; i++) {
        std::wstring folder = wide + L"\\d" + std::to_wstring(i);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL)) << i;
        std::wstring file = folder + L"\\f.txt";
        DWORD attributes = i % 100 == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
        CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, attributes, NULL));
    }
    EXPECT_TRUE(remove_directory_tree(wide.c_str()));
    EXPECT_FALSE(exists(wide.c_str()));
}

}  // namespace
