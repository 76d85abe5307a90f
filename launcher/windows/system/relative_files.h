// Files and folders made or opened relative to the handle of the folder
// that holds them: one name at a time, never following a link, so that no
// path is resolved again once its folder is open. Thin wrappers over
// NtCreateFile with a root directory handle.
#pragma once

#include <windows.h>

#include <stddef.h>

// The entry name (name_length units, no backslash) of the folder open as
// parent. disposition is NtCreateFile's (FILE_CREATE, FILE_OPEN,
// FILE_OPEN_IF, FILE_OVERWRITE_IF); options add to FILE_OPEN_REPARSE_POINT
// and FILE_SYNCHRONOUS_IO_NONALERT (FILE_DIRECTORY_FILE or
// FILE_NON_DIRECTORY_FILE). security: the new entry's descriptor, or NULL
// to inherit; inheritable: a child started with handle inheritance gets a
// copy. Returns the handle, or NULL with GetLastError set (and *created
// whether the entry was made, when asked).
HANDLE create_entry_under(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                          ULONG disposition, ULONG options, ULONG attributes, void* security, bool* created,
                          bool inheritable = false);

// Opens an existing entry; the same rules.
HANDLE open_entry_relative(HANDLE parent, const wchar_t* name, size_t name_length, ACCESS_MASK access, ULONG share,
                           ULONG options);

// What a handle is open on, for comparing two opens of what should be the
// same file: the volume's serial number and the file's index.
struct file_identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

bool read_file_identity(HANDLE handle, file_identity* identity);
bool same_file_identity(const file_identity& one, const file_identity& other);

// The two handles are open on the same file (volume and file index).
bool is_same_file(HANDLE first, HANDLE second);

// The handle is open on a directory that is no link or other reparse point.
bool is_plain_folder(HANDLE handle);

// The handle is open on a plain disk file with this one name: not a folder,
// a link or a device, and no hard link elsewhere (whose other name may be
// anyone's file). *information: what GetFileInformationByHandle reported.
bool is_plain_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information);
