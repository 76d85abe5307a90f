// Whether a cache folder still holds every file of the package with the
// size it was packed with. Content is not read: one directory listing per
// folder of the package gives every name and size in it.
#pragma once

#include <stddef.h>

bool cache_folder_is_complete(const wchar_t* folder);

enum {
    // Room for "\\?\UNC", a folder, a package directory and a file name
    // (together under 1024 units, as resource 29 is checked for) and "\*".
    cache_long_path_capacity = 4096 + 2048,
};

// buffer (cache_long_path_capacity units) := folder in its "\\?\" form (no
// MAX_PATH limit); *length its length.
bool set_long_form_path(wchar_t* buffer, const wchar_t* folder, size_t* length);
