#include "launcher/unpack_folder/remove_tree.h"

#include <string.h>
#include <wchar.h>

enum {
    // The longest path the "\\?\" form allows, and its terminating NUL.
    walk_capacity = 32768,
    // Each level below the root adds a separator and at least one unit to
    // the path, so the walk can never be deeper than this.
    depth_capacity = walk_capacity / 2,
};

// The path the walk is at: the tree's root and, below it, the directories it
// has descended into. A single buffer keeps any depth off the stack.
static wchar_t walk_path[walk_capacity];
static wchar_t full_path[walk_capacity];
// The open search of every directory from the root down to the one the walk
// is in. Each directory is listed once: the walk comes back to its parent's
// search where it left it instead of listing the parent again, which would
// cost time in proportion to its subfolders after each one.
static HANDLE open_searches[depth_capacity];
static WIN32_FIND_DATAW entry;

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

// Back from the last name of walk_path to its parent.
static void cut_last_name(size_t* length)
{
    size_t parent = *length;
    while (walk_path[parent - 1] != L'\\') {
        parent--;
    }
    cut_walk_path(length, parent - 1);
}

// Read-only entries refuse deletion until the attribute is cleared. The
// attributes are the ones the listing gave, so an ordinary file costs one
// call.
static bool delete_file_at_walk_path(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 && DeleteFileW(walk_path)) {
        return true;
    }
    if (!SetFileAttributesW(walk_path, FILE_ATTRIBUTE_NORMAL)) {
        return false;
    }
    return DeleteFileW(walk_path) != FALSE;
}

// A directory's attributes are read only when it refuses to go: its listing
// entry is long gone once its contents are.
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

// A link is removed itself, never what it points to. Windows removes a
// directory link with RemoveDirectoryW and a file link with DeleteFileW;
// the other call is tried when the first fails. The reparse tag tells a
// link Windows made (every tag is nonzero) from Wine's view of a Unix
// symbolic link to a folder, which has no tag: under Wine 8 every call that
// removes it acts on its target instead (RemoveDirectoryW removes an empty
// target folder), so that link is left where it is.
static bool remove_link_at_walk_path(DWORD attributes, DWORD reparse_tag)
{
    if (reparse_tag == 0) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return remove_directory_at_walk_path() || delete_file_at_walk_path(attributes);
    }
    return delete_file_at_walk_path(attributes) || remove_directory_at_walk_path();
}

// Starts listing the directory at walk_path; entry holds its first entry.
static HANDLE open_search(size_t length)
{
    if (length + 2 >= walk_capacity) {
        return INVALID_HANDLE_VALUE;
    }
    wcscpy(walk_path + length, L"\\*");
    // The basic information leaves out the short names, which the walk has
    // no use for.
    HANDLE search = FindFirstFileExW(walk_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL,
                                     FIND_FIRST_EX_LARGE_FETCH);
    walk_path[length] = L'\0';
    return search;
}

static bool is_dot_entry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool remove_directory_tree(const wchar_t* directory)
{
    size_t root_length = 0;
    if (!set_walk_root(directory, &root_length)) {
        return false;
    }
    size_t length = root_length;
    // A root that is itself a link goes as a link: the listing of its parent
    // gives its tag.
    DWORD root_attributes = GetFileAttributesW(walk_path);
    if (root_attributes != INVALID_FILE_ATTRIBUTES && (root_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        HANDLE listing = FindFirstFileExW(walk_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL, 0);
        if (listing == INVALID_HANDLE_VALUE) {
            return false;
        }
        FindClose(listing);
        return remove_link_at_walk_path(entry.dwFileAttributes, entry.dwReserved0);
    }
    // Depth first, each directory listed once. An entry that cannot be
    // removed (a file held open by another process, say) does not stop the
    // walk: everything else goes, and its directories stay for a later
    // attempt.
    size_t depth = 0;
    open_searches[0] = open_search(length);
    if (open_searches[0] == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool everything_removed = true;
    bool listed = true;
    for (;;) {
        if (!listed) {
            // The directory at walk_path has been gone through.
            FindClose(open_searches[depth]);
            if (!remove_directory_at_walk_path()) {
                everything_removed = false;
            }
            if (depth == 0) {
                return everything_removed;
            }
            depth--;
            cut_last_name(&length);
            listed = FindNextFileW(open_searches[depth], &entry) != FALSE;
            continue;
        }
        if (is_dot_entry(entry.cFileName)) {
            listed = FindNextFileW(open_searches[depth], &entry) != FALSE;
            continue;
        }
        size_t directory_length = length;
        if (!append_to_walk_path(&length, entry.cFileName)) {
            everything_removed = false;
            listed = FindNextFileW(open_searches[depth], &entry) != FALSE;
            continue;
        }
        DWORD attributes = entry.dwFileAttributes;
        bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (is_directory && !is_link && depth + 1 < depth_capacity) {
            HANDLE search = open_search(length);
            if (search != INVALID_HANDLE_VALUE) {
                depth++;
                open_searches[depth] = search;
                continue;
            }
        }
        bool removed = is_link        ? remove_link_at_walk_path(attributes, entry.dwReserved0)
                       : is_directory ? remove_directory_at_walk_path()
                                      : delete_file_at_walk_path(attributes);
        if (!removed) {
            everything_removed = false;
        }
        cut_walk_path(&length, directory_length);
        listed = FindNextFileW(open_searches[depth], &entry) != FALSE;
    }
}
