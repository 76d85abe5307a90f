// Path pieces the launcher's rooms share: joining a folder and a name,
// splitting a path at its last backslash, and the "\\?\" form that lifts
// the MAX_PATH limit. Pure text work on fixed buffers; nothing here touches
// the disk.
#pragma once

#include <stddef.h>
#include <wchar.h>

enum {
    // Room for "\\?\UNC", a folder of path_capacity units and 2048 more: a
    // cache folder's package directory and file name (together under 1024
    // units, as resource 29 is checked for) and "\*".
    long_path_capacity = 4096 + 2048,
};

// buffer (path_capacity units) := folder "\" name; returns buffer.
const wchar_t* join_folder_path(wchar_t* buffer, const wchar_t* folder, const wchar_t* name);

// folder (path_capacity units) := path up to its last backslash; returns
// that backslash in path (the name follows it). NULL, folder untouched,
// when path has no backslash after its first unit: there is no folder part
// to open.
const wchar_t* split_folder_path(wchar_t* folder, const wchar_t* path);

// The last part of path: what follows its last backslash, or path itself.
const wchar_t* path_name_part(const wchar_t* path);

// buffer (long_path_capacity units) := folder in its "\\?\" form (no
// MAX_PATH limit); *length its length. A path already in that form, or
// one that is neither a drive path nor a UNC path, is copied as it is.
bool set_long_form_path(wchar_t* buffer, const wchar_t* folder, size_t* length);
