/*
 * Decides whether a folder handed to a waiter may be removed: its name must have the per-run
 * shape, its parent is opened by path, and the name is reopened relative to that parent and must
 * reach the held folder itself, plain and owned as this start's files are, with the run mark read
 * through the hold. The checks share the clean-up's walk record and the parent_path buffer, so
 * judging runs before any removal uses them.
 */
#include "launcher/windows/folder_waiter/held_folder.h"

#include "format/run_names.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/run_mark/run_mark.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/tree_walk/remove_tree.h"

#include <wchar.h>

// Filled by split_folder_path and read only by the CreateFileW below.
static wchar_t parent_path[path_capacity];

// The folder at name in parent is the one held: the same file, a plain
// folder (no link put at the name, which on Windows a handle opened without
// following links would show), and owned as this start's own files are.
static bool name_reaches_hold(HANDLE parent, const wchar_t* name, size_t length, const file_identity& held)
{
    // The walk record is pointed at parent so that the open below resolves name relative to it.
    if (!set_expected_root(&clean_up_walk, parent)) {
        return false;
    }
    HANDLE named = open_entry_under(&clean_up_walk, parent, name, length, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_DIRECTORY_FILE);
    if (named == NULL) {
        return false;
    }
    file_identity reached;
    bool same = read_file_identity(named, &reached) && same_file_identity(reached, held) &&
                is_plain_folder(named) && is_handle_ours(named);
    CloseHandle(named);
    return same;
}

bool judge_held_folder(HANDLE hold, const wchar_t* path, held_folder* folder)
{
    const wchar_t* name = path_name_part(path);
    size_t length = wcslen(name);
    uint32_t process_id = 0;
    uint64_t time = 0;
    // Any other name shape, or a path with no folder above, ends here with nothing opened.
    if (onefile::parse_run_name(name, length, &process_id, &time) != onefile::run_folder_name ||
        split_folder_path(parent_path, path) == NULL) {
        return false;
    }
    file_identity held;
    if (!is_plain_folder(hold) || !read_file_identity(hold, &held)) {
        return false;
    }
    HANDLE parent = CreateFileW(parent_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (parent == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The parent handle leaves only on success, for the caller to close; name points into path,
    // which must outlive *folder.
    if (!name_reaches_hold(parent, name, length, held) || !carries_run_mark(&clean_up_walk, hold)) {
        CloseHandle(parent);
        return false;
    }
    folder->parent = parent;
    folder->name = name;
    folder->name_length = length;
    folder->identity = held;
    return true;
}
