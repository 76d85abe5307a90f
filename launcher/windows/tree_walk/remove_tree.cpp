#include "launcher/windows/tree_walk/remove_tree.h"

#include "format/run_names.h"
#include "launcher/common/sweep_rules.h"

#include <winternl.h>

#include <string.h>
#include <wchar.h>

// ntdll's directory listing, which winternl.h does not declare.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                               PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

enum {
    // The longest name a handle can have, and its terminating NUL.
    name_capacity = 32768,
    // Unpacked paths have at most 4096 units, so at most 2048 levels; a
    // child may go deeper, and a folder below this depth stays.
    depth_capacity = 4096,
    // The first levels, where wide folders are, list many entries per call;
    // deeper levels list one entry per call, so that they need no buffer of
    // their own (the folder's handle keeps the place in its listing).
    buffered_levels = 4,
    level_buffer_size = 16384,
    // One FILE_FULL_DIR_INFO with a name of 255 units fits in 600 bytes.
    single_entry_size = 2048,
};

// The information classes and status codes the walk uses by number: the
// MinGW headers do not carry all of them.
enum : int {
    class_full_directory = 2,        // FileFullDirectoryInformation
    class_basic = 4,                 // FileBasicInformation
    class_standard = 5,              // FileStandardInformation
    class_name = 9,                  // FileNameInformation
    class_disposition = 13,          // FileDispositionInformation
    class_attribute_tag = 35,        // FileAttributeTagInformation
    class_disposition_ex = 64,       // FileDispositionInformationEx
};
static const NTSTATUS status_not_implemented = (NTSTATUS)0xC0000002L;
static const NTSTATUS status_invalid_info_class = (NTSTATUS)0xC0000003L;
static const NTSTATUS status_invalid_parameter = (NTSTATUS)0xC000000DL;
static const NTSTATUS status_not_supported = (NTSTATUS)0xC00000BBL;
static const NTSTATUS status_cannot_delete = (NTSTATUS)0xC0000121L;
static const NTSTATUS status_no_more_files = (NTSTATUS)0x80000006L;

enum : ULONG {
    disposition_delete = 0x1,
    disposition_posix_semantics = 0x2,
    disposition_ignore_readonly = 0x10,
};

struct basic_information {
    LARGE_INTEGER creation_time, last_access_time, last_write_time, change_time;
    ULONG attributes;
};
struct standard_information {
    LARGE_INTEGER allocation_size, end_of_file;
    ULONG number_of_links;
    BOOLEAN delete_pending, directory;
};
struct attribute_tag_information {
    ULONG attributes;
    ULONG reparse_tag;
};

struct walk_level {
    HANDLE folder;
    BYTE* buffer;      // NULL: one entry per call, into the shared one
    ULONG filled;      // bytes of the last listing call
    ULONG offset;      // of the next record in buffer, or filled when done
    size_t name_length; // of the folder's own name in expected_name
};

struct tree_walk {
    walk_level levels[depth_capacity];
    BYTE level_buffers[buffered_levels][level_buffer_size];
    BYTE single_entry[single_entry_size];
    // The name a handle is expected to have: its folder's name, "\", the
    // listed name. FileNameInformation gives a name without the volume.
    wchar_t expected_name[name_capacity];
    size_t expected_length;
    // FILE_NAME_INFORMATION: a length, then the name.
    union {
        ULONG length;
        BYTE bytes[sizeof(ULONG) + name_capacity * sizeof(wchar_t)];
    } reached_name;
    // The root's mark entry, as listed, while it waits for the rest of the
    // root to go (walk_from_root); mark_waiting tells whether it holds one.
    union {
        FILE_FULL_DIR_INFO entry;
        BYTE bytes[single_entry_size];
    } mark;
    bool mark_waiting;
};

tree_walk clean_up_walk;
tree_walk sweep_walk;

// Set once FileDispositionInformationEx (or one of its flags) turns out to
// be missing: Windows before 10 1809, file systems without it, Wine 8.
static volatile LONG disposition_ex_missing;

ULONG read_folder_entries(HANDLE folder, void* buffer, ULONG size, bool restart)
{
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtQueryDirectoryFile(folder, NULL, NULL, NULL, &io, buffer, size,
                                           (FILE_INFORMATION_CLASS)class_full_directory, FALSE, NULL, restart);
    return NT_SUCCESS(status) ? (ULONG)io.Information : 0;
}

// The folder's own name as the first part of every expected name.
bool set_expected_root(tree_walk* walk, HANDLE parent)
{
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtQueryInformationFile(parent, &io, &walk->reached_name, sizeof walk->reached_name,
                                             (FILE_INFORMATION_CLASS)class_name);
    if (!NT_SUCCESS(status)) {
        return false;
    }
    size_t length = walk->reached_name.length / sizeof(wchar_t);
    if (length >= name_capacity) {
        return false;
    }
    memcpy(walk->expected_name, walk->reached_name.bytes + sizeof(ULONG), length * sizeof(wchar_t));
    // A volume's root is named "\": its entries are "\name".
    if (length > 0 && walk->expected_name[length - 1] == L'\\') {
        length--;
    }
    walk->expected_length = length;
    return true;
}

static bool append_expected(tree_walk* walk, const wchar_t* name, size_t name_length)
{
    if (walk->expected_length + 1 + name_length >= name_capacity) {
        return false;
    }
    walk->expected_name[walk->expected_length] = L'\\';
    memcpy(walk->expected_name + walk->expected_length + 1, name, name_length * sizeof(wchar_t));
    walk->expected_length += 1 + name_length;
    return true;
}

// Whether the handle reached the entry at expected_name itself. On Windows
// a handle opened relative to its folder with FILE_OPEN_REPARSE_POINT always
// has; under Wine one opened through a Unix symbolic link carries the name
// of the link's target.
static bool reached_expected_name(tree_walk* walk, HANDLE handle)
{
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtQueryInformationFile(handle, &io, &walk->reached_name, sizeof walk->reached_name,
                                             (FILE_INFORMATION_CLASS)class_name);
    if (!NT_SUCCESS(status)) {
        return false;
    }
    int reached_length = (int)(walk->reached_name.length / sizeof(wchar_t));
    const wchar_t* reached = (const wchar_t*)(walk->reached_name.bytes + sizeof(ULONG));
    return CompareStringOrdinal(reached, reached_length, walk->expected_name, (int)walk->expected_length, TRUE) ==
           CSTR_EQUAL;
}

// The entry name of parent, opened without following a link.
static NTSTATUS open_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access,
                              ULONG share_mode, ULONG options, HANDLE* handle)
{
    UNICODE_STRING object_name;
    object_name.Buffer = (PWSTR)name;
    object_name.Length = object_name.MaximumLength = (USHORT)(name_length * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, NULL);
    IO_STATUS_BLOCK io;
    *handle = NULL;
    return NtOpenFile(handle, access | SYNCHRONIZE, &attributes, &io, share_mode,
                      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT);
}

HANDLE open_entry_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access,
                        ULONG share_mode, ULONG options)
{
    if (name_length == 0 || name_length > 32767) {
        SetLastError(ERROR_INVALID_NAME);
        return NULL;
    }
    HANDLE handle;
    NTSTATUS status = open_relative(parent, name, name_length, access, share_mode, options, &handle);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return NULL;
    }
    size_t folder_length = walk->expected_length;
    bool reached = append_expected(walk, name, name_length) && reached_expected_name(walk, handle);
    walk->expected_length = folder_length;
    if (!reached) {
        CloseHandle(handle);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return NULL;
    }
    return handle;
}

static NTSTATUS set_disposition(HANDLE handle)
{
    IO_STATUS_BLOCK io;
    BOOLEAN delete_file = TRUE;
    return NtSetInformationFile(handle, &io, &delete_file, sizeof delete_file,
                                (FILE_INFORMATION_CLASS)class_disposition);
}

bool delete_by_handle(HANDLE handle)
{
    IO_STATUS_BLOCK io;
    if (!disposition_ex_missing) {
        // POSIX semantics: the name goes at once even while another process
        // (a scanner, say) still has the file open with delete sharing, so
        // the folder above can go too.
        ULONG flags = disposition_delete | disposition_posix_semantics | disposition_ignore_readonly;
        NTSTATUS status = NtSetInformationFile(handle, &io, &flags, sizeof flags,
                                               (FILE_INFORMATION_CLASS)class_disposition_ex);
        if (NT_SUCCESS(status)) {
            return true;
        }
        if (status != status_not_implemented && status != status_invalid_info_class &&
            status != status_invalid_parameter && status != status_not_supported) {
            return false;
        }
        InterlockedExchange(&disposition_ex_missing, 1);
    }
    NTSTATUS status = set_disposition(handle);
    if (NT_SUCCESS(status)) {
        return true;
    }
    if (status != status_cannot_delete) {
        return false;
    }
    // Read-only. The attribute is cleared only where that changes nothing
    // outside the tree: a folder, or a file with this one name.
    standard_information standard;
    basic_information basic;
    if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &standard, sizeof standard,
                                           (FILE_INFORMATION_CLASS)class_standard)) ||
        (!standard.directory && standard.number_of_links != 1) ||
        !NT_SUCCESS(
            NtQueryInformationFile(handle, &io, &basic, sizeof basic, (FILE_INFORMATION_CLASS)class_basic)) ||
        (basic.attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    // Zero times are left as they are.
    memset(&basic, 0, offsetof(basic_information, attributes));
    basic.attributes &= ~(ULONG)FILE_ATTRIBUTE_READONLY;
    if (basic.attributes == 0) {
        basic.attributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!NT_SUCCESS(NtSetInformationFile(handle, &io, &basic, sizeof basic, (FILE_INFORMATION_CLASS)class_basic))) {
        return false;
    }
    return NT_SUCCESS(set_disposition(handle));
}

static bool is_dot_entry(const wchar_t* name, size_t length)
{
    return name[0] == L'.' && (length == 1 || (length == 2 && name[1] == L'.'));
}

// The next listed entry of the level, or NULL when the folder has been gone
// through.
static const FILE_FULL_DIR_INFO* next_entry(tree_walk* walk, walk_level* level)
{
    if (level->offset >= level->filled) {
        BYTE* buffer = level->buffer != NULL ? level->buffer : walk->single_entry;
        ULONG size = level->buffer != NULL ? (ULONG)level_buffer_size : (ULONG)single_entry_size;
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(level->folder, NULL, NULL, NULL, &io, buffer, size,
                                               (FILE_INFORMATION_CLASS)class_full_directory,
                                               level->buffer == NULL, NULL, FALSE);
        if (!NT_SUCCESS(status) || io.Information == 0) {
            return NULL;
        }
        level->filled = (ULONG)io.Information;
        level->offset = 0;
    }
    const BYTE* buffer = level->buffer != NULL ? level->buffer : walk->single_entry;
    const FILE_FULL_DIR_INFO* entry = (const FILE_FULL_DIR_INFO*)(buffer + level->offset);
    level->offset = entry->NextEntryOffset != 0 ? level->offset + entry->NextEntryOffset : level->filled;
    return entry;
}

static bool is_reparse_point(HANDLE handle, bool* is_directory)
{
    IO_STATUS_BLOCK io;
    attribute_tag_information tag;
    if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &tag, sizeof tag,
                                           (FILE_INFORMATION_CLASS)class_attribute_tag))) {
        *is_directory = false;
        return true;  // unknown: treated as something not to enter
    }
    *is_directory = (tag.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return (tag.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

static bool delete_and_close(HANDLE handle)
{
    bool deleted = delete_by_handle(handle);
    CloseHandle(handle);
    return deleted;
}

static const ACCESS_MASK entry_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
static const ACCESS_MASK folder_access = tree_folder_access;
static const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes one listed entry that is not a folder to walk into. A link (a tag
// Windows gave it) goes itself, never what it points to; a link without a
// tag is Wine's view of a Unix symbolic link to a folder, which no call can
// remove without acting on its target, so it stays.
static bool remove_leaf(tree_walk* walk, HANDLE folder, const FILE_FULL_DIR_INFO* entry, size_t name_length)
{
    bool is_link = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (is_link && entry->EaSize == 0) {
        return false;
    }
    if (!is_link && (entry->FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && name_length <= 32767) {
        // The common case in two calls, as DeleteFileW takes them: opened
        // for deletion on close, relative to its folder, as a file and
        // without following a link (a link swapped in goes itself).
        // Unlike the other entries, its name is not checked: under Wine 8
        // a Unix symbolic link to a file, which shows as the file, is
        // opened (and deleted) as its target.
        HANDLE handle;
        NTSTATUS status = open_relative(folder, entry->FileName, name_length, DELETE, share_all,
                                        FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, &handle);
        if (NT_SUCCESS(status)) {
            CloseHandle(handle);
            return true;
        }
        if (status != status_cannot_delete) {
            return false;
        }
        // Made read-only since it was listed: the careful way below.
    }
    // A file opened as a file: if it was swapped for a folder meanwhile the
    // open fails and the entry stays for a later walk.
    HANDLE handle = open_entry_under(walk, folder, entry->FileName, name_length, entry_access, share_all,
                                     is_link ? 0 : FILE_NON_DIRECTORY_FILE);
    return handle != NULL && delete_and_close(handle);
}

static void close_levels(tree_walk* walk, size_t depth)
{
    for (size_t i = 0; i <= depth; i++) {
        CloseHandle(walk->levels[i].folder);
    }
}

// Opens the folder name of parent as a level of the walk. A link found
// there (swapped in since the listing, or the root itself) is removed as a
// link and not entered.
enum level_open { level_opened, level_was_link, level_failed };
static level_open open_level(tree_walk* walk, size_t depth, HANDLE parent, const wchar_t* name, size_t name_length,
                             bool* link_removed)
{
    HANDLE folder = open_entry_under(walk, parent, name, name_length, folder_access, share_all, 0);
    if (folder == NULL) {
        return level_failed;
    }
    bool is_directory;
    if (is_reparse_point(folder, &is_directory)) {
        *link_removed = delete_and_close(folder);
        return level_was_link;
    }
    if (!is_directory) {
        CloseHandle(folder);
        return level_failed;
    }
    walk_level* level = &walk->levels[depth];
    level->folder = folder;
    level->buffer = depth < buffered_levels ? walk->level_buffers[depth] : NULL;
    level->filled = level->offset = 0;
    level->name_length = walk->expected_length;
    append_expected(walk, name, name_length);
    return level_opened;
}

// Takes the folder open as root (the entry name of parent) as the walk's
// first level; a link there goes as a link.
static level_open open_root_level(tree_walk* walk, HANDLE parent, HANDLE root, const wchar_t* name,
                                  size_t name_length, bool* link_removed)
{
    bool is_directory;
    if (is_reparse_point(root, &is_directory)) {
        *link_removed = delete_and_close(root);
        return level_was_link;
    }
    if (!is_directory || !set_expected_root(walk, parent)) {
        CloseHandle(root);
        return level_failed;
    }
    walk_level* level = &walk->levels[0];
    level->folder = root;
    level->buffer = walk->level_buffers[0];
    level->filled = level->offset = 0;
    level->name_length = walk->expected_length;
    append_expected(walk, name, name_length);
    return level_opened;
}

static bool walk_from_root(tree_walk* walk, bool root_deletable, volatile LONG* stop, LONG* budget);
static bool remove_root(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, HANDLE root,
                        bool root_deletable, volatile LONG* stop, LONG* budget);

// expected: NULL, or the folder the root must be.
static bool remove_root_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                              const file_identity* expected, volatile LONG* stop, LONG* budget)
{
    if (!set_expected_root(walk, parent)) {
        return false;
    }
    HANDLE root = open_entry_under(walk, parent, name, name_length, folder_access, share_all, 0);
    bool root_deletable = true;
    if (root == NULL && GetLastError() == ERROR_SHARING_VIOLATION) {
        // Another process holds the folder itself without sharing its
        // deletion: everything in it still goes (but its mark).
        root = open_entry_under(walk, parent, name, name_length, folder_access & ~DELETE, share_all, 0);
        root_deletable = false;
    }
    if (root == NULL) {
        return false;
    }
    file_identity reached;
    if (expected != NULL && (!read_file_identity(root, &reached) || !same_file_identity(reached, *expected))) {
        CloseHandle(root);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    return remove_root(walk, parent, name, name_length, root, root_deletable, stop, budget);
}

bool remove_tree_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                       volatile LONG* stop, LONG* budget)
{
    return remove_root_under(walk, parent, name, name_length, NULL, stop, budget);
}

bool remove_same_tree_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                            const file_identity& expected)
{
    return remove_root_under(walk, parent, name, name_length, &expected, NULL, NULL);
}

bool remove_open_tree(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, HANDLE root,
                      volatile LONG* stop, LONG* budget)
{
    return remove_root(walk, parent, name, name_length, root, true, stop, budget);
}

static bool remove_root(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, HANDLE root,
                        bool root_deletable, volatile LONG* stop, LONG* budget)
{
    bool link_removed = false;
    switch (open_root_level(walk, parent, root, name, name_length, &link_removed)) {
    case level_was_link:
        return link_removed;
    case level_failed:
        return false;
    case level_opened:
        break;
    }
    return walk_from_root(walk, root_deletable, stop, budget);
}

static const wchar_t mark_name[] = L"" ONEFILE_RUN_MARK_NAME;
static const size_t mark_name_length = sizeof mark_name / sizeof mark_name[0] - 1;

// Unlike Linux's exact match (launcher/common/sweep_rules.h), the mark's
// name is compared as Windows compares names: ordinal, ignoring case.
static bool is_mark_name(const wchar_t* name, size_t length)
{
    return length == mark_name_length &&
           CompareStringOrdinal(name, (int)length, mark_name, (int)mark_name_length, TRUE) == CSTR_EQUAL;
}

// Keeps the listed mark entry for the end of the root (its record is in a
// listing buffer that the next listing call overwrites).
static void hold_back_mark(tree_walk* walk, const FILE_FULL_DIR_INFO* entry)
{
    size_t size = offsetof(FILE_FULL_DIR_INFO, FileName) + entry->FileNameLength;
    memcpy(walk->mark.bytes, entry, size);
    walk->mark.entry.NextEntryOffset = 0;
    walk->mark_waiting = true;
}

// Whether the root, listed again from its start, holds nothing but the
// mark: what was deleted while someone else still had it open (without
// POSIX semantics its name stays until they close it) or what was made
// since the root was listed shows up here, and the mark then stays with it.
static bool root_holds_only_mark(walk_level* root)
{
    for (bool restart = true;; restart = false) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = NtQueryDirectoryFile(root->folder, NULL, NULL, NULL, &io, root->buffer, level_buffer_size,
                                               (FILE_INFORMATION_CLASS)class_full_directory, FALSE, NULL, restart);
        if (status == status_no_more_files || (NT_SUCCESS(status) && io.Information == 0)) {
            break;
        }
        if (!NT_SUCCESS(status)) {
            return false;
        }
        for (ULONG offset = 0;;) {
            const FILE_FULL_DIR_INFO* entry = (const FILE_FULL_DIR_INFO*)(root->buffer + offset);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            if (!is_dot_entry(entry->FileName, length) && !is_mark_name(entry->FileName, length)) {
                return false;
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
    // The listing is at its end: the root's next_entry finds nothing more.
    root->filled = root->offset = 0;
    return true;
}

static bool walk_from_root(tree_walk* walk, bool root_deletable, volatile LONG* stop, LONG* budget)
{
    // Depth first, each folder listed once. An entry that cannot be
    // removed does not stop the walk: everything else goes, and its folders
    // stay for a later attempt.
    //
    // The mark of a per-run folder (format/run_names.h) at the root goes
    // last: it is passed over until the root has been gone through, and
    // goes only when everything else of the root is gone, just before the
    // root itself. A walk stopped early, or a tree that could be emptied
    // only in part, keeps it, so that a later sweep still knows the rest
    // as a per-run folder's; so does a root that cannot go itself (opened
    // without DELETE, root_deletable false), which would otherwise stay
    // empty and unmarked for good. Any tree is walked so; only a per-run
    // folder has such an entry at its root.
    size_t depth = 0;
    bool everything_removed = true;
    walk->mark_waiting = false;
    for (;;) {
        walk_level* level = &walk->levels[depth];
        if ((stop != NULL && *stop != 0) || (budget != NULL && *budget <= 0)) {
            close_levels(walk, depth);
            walk->expected_length = walk->levels[0].name_length;
            return false;
        }
        const FILE_FULL_DIR_INFO* entry = next_entry(walk, level);
        if (entry == NULL && depth == 0 && walk->mark_waiting) {
            walk->mark_waiting = false;
            if (!everything_removed || !root_deletable || !root_holds_only_mark(level)) {
                // The rest stays, and with it the mark and the root.
                walk->expected_length = level->name_length;
                CloseHandle(level->folder);
                return false;
            }
            // Taken as the root's next entry; the root's listing then ends.
            entry = &walk->mark.entry;
        } else if (entry != NULL && !walk->mark_waiting &&
                   onefile::walk_keeps_for_last(
                       depth, is_mark_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t)))) {
            hold_back_mark(walk, entry);
            continue;
        }
        if (entry == NULL) {
            // The folder has been gone through; it goes when closed.
            walk->expected_length = level->name_length;
            if (!delete_and_close(level->folder)) {
                everything_removed = false;
            } else if (budget != NULL) {
                (*budget)--;
            }
            if (depth == 0) {
                return everything_removed;
            }
            depth--;
            continue;
        }
        size_t entry_length = entry->FileNameLength / sizeof(wchar_t);
        if (is_dot_entry(entry->FileName, entry_length)) {
            continue;
        }
        bool is_directory = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool is_link = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (is_directory && !is_link) {
            if (depth + 1 >= depth_capacity) {
                everything_removed = false;
                continue;
            }
            bool swapped_link_removed = false;
            level_open opened =
                open_level(walk, depth + 1, level->folder, entry->FileName, entry_length, &swapped_link_removed);
            if (opened == level_opened) {
                depth++;
            } else if (!swapped_link_removed) {
                everything_removed = false;
            }
            continue;
        }
        if (!remove_leaf(walk, level->folder, entry, entry_length)) {
            everything_removed = false;
        } else if (budget != NULL) {
            (*budget)--;
        }
    }
}

// "\\?\" form of directory, with no trailing separator, split before its
// last name. Relative parts and '/' separators are resolved first, since
// "\\?\" paths are taken as they stand.
static wchar_t root_path[name_capacity];
static wchar_t full_path[name_capacity];

static bool split_root(const wchar_t* directory, size_t* name_start, size_t* length)
{
    const wchar_t* prefix = L"\\\\?\\";
    const wchar_t* rest = full_path;
    if (wcsncmp(directory, prefix, 4) == 0) {
        prefix = L"";
        rest = directory;
    } else {
        DWORD full = GetFullPathNameW(directory, name_capacity, full_path, NULL);
        if (full == 0 || full >= name_capacity) {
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
    if (rest_length == 0 || prefix_length + rest_length + 1 >= name_capacity) {
        return false;
    }
    memcpy(root_path, prefix, prefix_length * sizeof(wchar_t));
    memcpy(root_path + prefix_length, rest, rest_length * sizeof(wchar_t));
    *length = prefix_length + rest_length;
    root_path[*length] = 0;
    size_t separator = *length;
    while (separator > 0 && root_path[separator - 1] != L'\\') {
        separator--;
    }
    // The parent keeps its trailing separator, which a volume's root needs.
    if (separator <= prefix_length + 1 || separator == *length) {
        return false;
    }
    *name_start = separator;
    return true;
}

bool remove_directory_tree(const wchar_t* directory)
{
    size_t name_start, length;
    if (!split_root(directory, &name_start, &length)) {
        return false;
    }
    wchar_t saved = root_path[name_start];
    root_path[name_start] = 0;
    // The parent is the caller's to name: a link on the way to it is fine.
    HANDLE parent = CreateFileW(root_path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    root_path[name_start] = saved;
    if (parent == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool removed =
        remove_tree_under(&clean_up_walk, parent, root_path + name_start, length - name_start, NULL, NULL);
    CloseHandle(parent);
    return removed;
}
