#include "launcher/windows/run_folder/record_folders.h"

#include "format/record_names.h"
#include "launcher/windows/system/relative_files.h"

#include <string.h>
#include <wchar.h>

// The root is shared by every thread that fills the tree; the levels
// below it are the main thread's (workers pass their own).
static HANDLE tree_root;
static record_folder_levels main_levels;

static bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

size_t normalize_record_path(wchar_t* out, const wchar_t* name, size_t length)
{
    size_t at = 0;
    for (size_t i = 0; i < length; i++) {
        if (!is_separator(name[i])) {
            out[at++] = name[i];
            continue;
        }
        if (at == 0 || out[at - 1] == L'\\') {
            continue;
        }
        // A segment that ends in one period (not "..", which the name rule
        // refuses anyway) loses it, as in a path given to Windows.
        if (out[at - 1] == L'.' && !(at >= 2 && out[at - 2] == L'.')) {
            at--;
        }
        out[at++] = L'\\';
    }
    if (at > 0 && out[at - 1] != L'\\') {
        while (at > 0 && (out[at - 1] == L'.' || out[at - 1] == L' ')) {
            at--;
        }
    }
    out[at] = 0;
    return at;
}

void set_record_root(HANDLE root)
{
    tree_root = root;
}

HANDLE record_root()
{
    return tree_root;
}

static void close_levels_from(record_folder_levels* levels, size_t depth)
{
    while (levels->depth > depth) {
        levels->depth--;
        CloseHandle(levels->folders[levels->depth]);
    }
}

HANDLE folder_for_record(const wchar_t* name, size_t length)
{
    return folder_for_record_in(&main_levels, name, length);
}

HANDLE folder_for_record_in(record_folder_levels* levels, const wchar_t* name, size_t length)
{
    if (tree_root == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    // The record's folder part: up to its last separator.
    size_t folder_length = length;
    while (folder_length > 0 && name[folder_length - 1] != L'\\') {
        folder_length--;
    }
    if (folder_length > 0) {
        folder_length--;
    }
    // Levels shared with the last record's folders stay open.
    size_t keep = 0;
    while (keep < levels->depth) {
        size_t end = levels->name_ends[keep];
        if (end > folder_length || (end < folder_length && name[end] != L'\\') ||
            wmemcmp(levels->open_path, name, end) != 0) {
            break;
        }
        keep++;
    }
    close_levels_from(levels, keep);
    size_t start = keep == 0 ? 0 : levels->name_ends[keep - 1] + 1;
    while (start < folder_length) {
        size_t end = start;
        while (end < folder_length && name[end] != L'\\') {
            end++;
        }
        HANDLE parent = levels->depth == 0 ? tree_root : levels->folders[levels->depth - 1];
        // Shares everything: the program may open its folders as it likes
        // once unpacking is done, and these handles are closed by then.
        bool created = false;
        HANDLE folder = create_entry_under(parent, name + start, end - start,
                                           FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                               FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_IF,
                                           FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, NULL, &created);
        if (folder == NULL) {
            return NULL;
        }
        // A folder that was already there must be a plain folder: a link
        // planted inside the tree (only the user can write there) is never
        // written through.
        if (!created && !is_plain_folder(folder)) {
            CloseHandle(folder);
            SetLastError(ERROR_DIRECTORY);
            return NULL;
        }
        wmemcpy(levels->open_path + start, name + start, end - start);
        levels->open_path[end] = L'\\';
        levels->folders[levels->depth] = folder;
        levels->name_ends[levels->depth] = end;
        levels->depth++;
        start = end + 1;
    }
    return levels->depth == 0 ? tree_root : levels->folders[levels->depth - 1];
}

void close_record_levels(record_folder_levels* levels)
{
    close_levels_from(levels, 0);
}

void close_record_folders()
{
    close_levels_from(&main_levels, 0);
    if (tree_root != NULL) {
        CloseHandle(tree_root);
        tree_root = NULL;
    }
}
