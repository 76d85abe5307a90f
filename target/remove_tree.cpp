#include "target/remove_tree.h"

#include <string.h>
#include <wchar.h>

enum {
    // The longest path the "\\?\" form allows, and its terminating NUL.
    walk_capacity = 32768,
};

// The path the walk is at: the tree's root and, below it, the directories it
// has descended into. A single buffer keeps any depth off the stack.
static wchar_t walk_path[walk_capacity];
static wchar_t full_path[walk_capacity];

static bool set_walk_root(const wchar_t* directory, size_t* length)
{
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* rest = full_path;
    if (wcsncmp(directory, prefix, 4) == 0) {
        prefix = L"";
        rest = directory;
    } else {
        // "\\?\" paths are taken as they stand, so relative parts, '/'
        // separators and the like are resolved first.
        DWORD full = GetFullPathNameW(directory, walk_capacity, full_path, NULL);
        if (full == 0 || full >= walk_capacity) {
            return false;
        }
        if (full_path[0] == L'\\' && full_path[1] == L'\\') {
            prefix = L"\\\\?\\UNC";
            rest = full_path + 1;
        }
    }
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    while (rest_length > 0 && rest[rest_length - 1] == L'\\') {
        rest_length--;
    }
    if (rest_length == 0 || prefix_length + rest_length >= walk_capacity) {
        return false;
    }
    memcpy(walk_path, prefix, prefix_length * sizeof(wchar_t));
    memcpy(walk_path + prefix_length, rest, rest_length * sizeof(wchar_t));
    *length = prefix_length + rest_length;
    walk_path[*length] = L'\0';
    return true;
}

static bool append_to_walk_path(size_t* length, const wchar_t* name)
{
    size_t name_length = wcslen(name);
    // Room for the separator, the name, a "\*" pattern and the NUL.
    if (*length + 1 + name_length + 2 >= walk_capacity) {
        return false;
    }
    walk_path[*length] = L'\\';
    memcpy(walk_path + *length + 1, name, name_length * sizeof(wchar_t));
    *length += 1 + name_length;
    walk_path[*length] = L'\0';
    return true;
}

static void cut_walk_path(size_t* length, size_t new_length)
{
    *length = new_length;
    walk_path[new_length] = L'\0';
}

// Read-only entries refuse deletion until the attribute is cleared.
static bool delete_file_at_walk_path()
{
    if (DeleteFileW(walk_path)) {
        return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED || !SetFileAttributesW(walk_path, FILE_ATTRIBUTE_NORMAL)) {
        return false;
    }
    return DeleteFileW(walk_path) != FALSE;
}

static bool remove_directory_at_walk_path()
{
    if (RemoveDirectoryW(walk_path)) {
        return true;
    }
    DWORD attributes = GetFileAttributesW(walk_path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !SetFileAttributesW(walk_path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    return RemoveDirectoryW(walk_path) != FALSE;
}

enum scan_result {
    scan_emptied,
    scan_descend,
    scan_failed,
};

// One pass over the directory at walk_path: removes its files and links and
// stops at the first real subdirectory, whose name it leaves appended.
static scan_result scan_directory(size_t* length)
{
    size_t directory_length = *length;
    if (*length + 2 >= walk_capacity) {
        return scan_failed;
    }
    wcscpy(walk_path + *length, L"\\*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(walk_path, &entry);
    cut_walk_path(length, directory_length);
    if (find == INVALID_HANDLE_VALUE) {
        return scan_failed;
    }
    scan_result result = scan_emptied;
    do {
        const wchar_t* name = entry.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) {
            continue;
        }
        if (!append_to_walk_path(length, name)) {
            result = scan_failed;
            break;
        }
        bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (directory && !link) {
            result = scan_descend;
            break;
        }
        bool removed = directory ? remove_directory_at_walk_path() : delete_file_at_walk_path();
        cut_walk_path(length, directory_length);
        if (!removed) {
            result = scan_failed;
            break;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

bool remove_directory_tree(const wchar_t* directory)
{
    size_t root_length = 0;
    if (!set_walk_root(directory, &root_length)) {
        return false;
    }
    size_t length = root_length;
    // A root that is itself a link goes as a link.
    DWORD attributes = GetFileAttributesW(walk_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? remove_directory_at_walk_path()
                                                            : delete_file_at_walk_path();
    }
    // Depth first: descend into the first subdirectory a pass finds; once a
    // directory is empty, remove it and scan its parent again from the start.
    // Every pass removes something or ends the walk, so it always ends.
    for (;;) {
        scan_result result = scan_directory(&length);
        if (result == scan_failed) {
            return false;
        }
        if (result == scan_descend) {
            continue;
        }
        if (!remove_directory_at_walk_path()) {
            return false;
        }
        if (length == root_length) {
            return true;
        }
        while (walk_path[length - 1] != L'\\') {
            length--;
        }
        cut_walk_path(&length, length - 1);
    }
}
