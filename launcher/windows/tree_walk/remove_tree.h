// Removal of a directory tree: the one deletion routine of the launcher,
// used by the per-run clean-up (remove_with_retries.h), the cache's
// removals (through remove_other_tree in run_folder/folder_end.h) and the
// sweep of old leftovers.
//
// The walk never goes through a path twice: the tree's parent is opened
// once, and every entry below is opened relative to the handle of the
// folder that lists it, without following a link (NtOpenFile with a root
// directory handle and FILE_OPEN_REPARSE_POINT), and deleted through that
// handle. A folder swapped for a junction or a link in the middle of the
// walk is therefore never entered: what is opened is the link itself, which
// goes as a link. There is no limit on the depth or the length of the
// paths in the tree.
//
// Read-only entries are deleted with FILE_DISPOSITION_IGNORE_READONLY_ATTRIBUTE
// where the system has it (Windows 10 1809 and later, NTFS); elsewhere the
// read-only attribute is cleared first, through the handle, and only for a
// file with a single name: attributes belong to the file, so clearing them
// through a hard link would change a file outside the tree. Such a file stays.
//
// An entry that cannot be removed (a file held open by another process, a
// running program's image) stays with the folders above it, and everything
// else is removed; the caller tries again later.
//
// A per-run folder's mark ("onefile-run.mark", format/run_names.h) at the
// root of the tree goes last: only once everything else of the root is
// gone, just before the root. A tree that stays in part keeps its mark, by
// which a later sweep knows it (launcher/windows/sweep/sweep.h).
//
// Under Wine 8 (which makes no Windows links) a Unix symbolic link shows as
// what it points to, and opening it opens its target even with
// FILE_OPEN_REPARSE_POINT. Each opened folder's, link's and read-only
// file's own name (FileNameInformation) is therefore compared with its
// folder's name and the listed name: an entry whose handle reached anything
// else is left alone, never deleted through. A Unix link to a folder also
// lists as a reparse point without a tag; it is left alone too. A plain
// file is deleted in two calls (opened for deletion on close, as DeleteFileW
// does it) without that check, which would cost a third of its time: under
// Wine a Unix link to a file, which shows as the file, is deleted as its
// target. On Windows the check costs one query and never fails.
#pragma once

#include "launcher/windows/system/relative_files.h"

#include <windows.h>

// The state of one walk: its folder handles, listing buffers and names.
// One record is used by one thread at a time; the launcher has one for the
// clean-up (serialised by run_folder/folder_end.cpp) and one for the
// sweep's thread.
struct tree_walk;

extern tree_walk clean_up_walk;
extern tree_walk sweep_walk;

// Deletes the files and directories under directory, then directory itself,
// with the clean-up's walk record (the caller serialises its use). A root
// that is itself a link goes as a link. True once the whole tree is gone.
bool remove_directory_tree(const wchar_t* directory);

// The same for the entry name (name_length units, no NUL needed) of the
// folder open as parent (a handle with FILE_LIST_DIRECTORY access). The
// walk stops before its next entry once *stop is nonzero, and stops
// counting down *budget (entries removed) at zero: both leave the rest for
// a later walk. Either may be NULL.
bool remove_tree_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                       volatile LONG* stop, LONG* budget);

// The same, only when the entry name of parent is still the folder known
// as expected (volume serial number and file index, read through a handle
// the caller held on it): whatever else stands at the name by now (another
// folder, a link) is left alone. False then, with ERROR_CANT_ACCESS_FILE.
bool remove_same_tree_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                            const file_identity& expected);

// The same for a folder the caller has opened as root (with
// open_entry_under, access tree_folder_access at least): root is the walk's
// first level, and is closed (and deleted) by it.
bool remove_open_tree(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, HANDLE root,
                      volatile LONG* stop, LONG* budget);

// What the walk needs on a folder it lists and deletes.
static const ACCESS_MASK tree_folder_access =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY;

// Makes parent the folder whose entries open_entry_under opens next (one
// query of its name). False when its name cannot be read.
bool set_expected_root(tree_walk* walk, HANDLE parent);

// Opens the entry name of parent without following a link, with access
// (plus SYNCHRONIZE) and share_mode, and checks that the handle reached the
// entry itself (see above). options: NtOpenFile's (FILE_DIRECTORY_FILE,
// FILE_NON_DIRECTORY_FILE, or 0). NULL when it cannot be opened or reached
// something else; GetLastError tells a sharing violation.
HANDLE open_entry_under(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access,
                        ULONG share_mode, ULONG options);

// Deletes the entry open as handle: with the read-only attribute ignored
// where the system can, else with it cleared first unless the entry is a
// file with more than one name. The entry goes when handle is closed.
bool delete_by_handle(HANDLE handle);

// One NtQueryDirectoryFile call on the folder open as folder: fills buffer
// with FILE_FULL_DIR_INFO records (the next ones each time; from the first
// when restart). The bytes filled; 0 at the end of the listing or on error.
ULONG read_folder_entries(HANDLE folder, void* buffer, ULONG size, bool restart);
