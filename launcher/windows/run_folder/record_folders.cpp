#include "launcher/windows/run_folder/record_folders.h"

#include "format/record_names.h"
#include "launcher/windows/system/relative_files.h"

#include <string.h>
#include <wchar.h>

enum {
    // A name of at most 1023 units has at most 512 folder levels.
    level_capacity = onefile::record_name_capacity / 2 + 1,
};

// Each open level is a folder of the last record's path: its handle and
// where its name ends in open_path.
struct record_folders_record {
    HANDLE root;
    HANDLE folders[level_capacity];
    size_t name_ends[level_capacity];
    size_t depth;
    wchar_t open_path[onefile::record_name_capacity];
};

static record_folders_record record_folders;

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
    record_folders.root = root;
}

HANDLE record_root()
{
    return record_folders.root;
}

static void close_levels_from(size_t depth)
{
    while (record_folders.depth > depth) {
        record_folders.depth--;
        CloseHandle(record_folders.folders[record_folders.depth]);
    }
}


HANDLE folder_for_record(const wchar_t* name, size_t length)
{
    if (record_folders.root == NULL) {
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
    while (keep < record_folders.depth) {
        size_t end = record_folders.name_ends[keep];
        if (end > folder_length || (end < folder_length && name[end] != L'\\') ||
            wmemcmp(record_folders.open_path, name, end) != 0) {
            break;
        }
        keep++;
    }
    close_levels_from(keep);
    size_t start = keep == 0 ? 0 : record_folders.name_ends[keep - 1] + 1;
    while (start < folder_length) {
        size_t end = start;
        while (end < folder_length && name[end] != L'\\') {
            end++;
        }
        HANDLE parent = record_folders.depth == 0 ? record_folders.root
                                                  : record_folders.folders[record_folders.depth - 1];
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
        wmemcpy(record_folders.open_path + start, name + start, end - start);
        record_folders.open_path[end] = L'\\';
        record_folders.folders[record_folders.depth] = folder;
        record_folders.name_ends[record_folders.depth] = end;
        record_folders.depth++;
        start = end + 1;
    }
    return record_folders.depth == 0 ? record_folders.root : record_folders.folders[record_folders.depth - 1];
}

void close_record_folders()
{
    close_levels_from(0);
    if (record_folders.root != NULL) {
        CloseHandle(record_folders.root);
        record_folders.root = NULL;
    }
}
