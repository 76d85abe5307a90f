// Removes a tree with retries until its name is gone.
#include "launcher/windows/tree_walk/remove_with_retries.h"

#include "launcher/windows/tree_walk/remove_tree.h"

#include <windows.h>

enum {
    delete_pause_ms = 100,
};

bool remove_tree_with_retries(const wchar_t* directory, int attempts)
{
    // The tree is removed by walking it rather than through the shell's
    // SHFileOperationW: that gives up on paths of MAX_PATH units or more,
    // which unpacking and the child can create, and Wine's version then
    // deletes the contents of the current directory instead.
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (attempt > 0) {
            Sleep(delete_pause_ms);
        }
        // Done only once the name is gone: a delete that another process's
        // handle keeps pending (under Wine, the hidden console host of a
        // windowless console child holds the handles it inherited for a
        // moment after the child) is waited for within the same attempts.
        // On Windows a delete-pending folder reads as gone at once.
        remove_directory_tree(directory);
        DWORD attributes = GetFileAttributesW(directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return true;
        }
    }
    return false;
}

bool remove_same_tree_with_retries(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                                   const file_identity& expected, int attempts)
{
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (attempt > 0) {
            Sleep(delete_pause_ms);
        }
        remove_same_tree_under(walk, parent, name, name_length, expected);
        // As above, done once the name is gone: an entry that no longer
        // opens (a delete pending on Windows) counts as gone. One that
        // opens as another file is not this folder, whatever happens to it.
        if (!set_expected_root(walk, parent)) {
            return false;
        }
        HANDLE left = open_entry_under(walk, parent, name, name_length, FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        if (left == NULL) {
            return true;
        }
        file_identity reached;
        bool same = read_file_identity(left, &reached) && same_file_identity(reached, expected);
        CloseHandle(left);
        if (!same) {
            return false;
        }
    }
    return false;
}
