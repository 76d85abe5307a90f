// The packed files of section 29 as entries of a cache folder: each file
// row's folder opened relative to the cache folder, one folder at a time,
// every level with O_NOFOLLOW, and its name in UTF-8. A link where a
// packed folder was is not that folder; a name that is no single folder
// entry ("", ".", "..", one with '/') is in no folder at all.
#pragma once

#include "format/cache_settings.h"

// Calls visit(directory_fd, name, row, context) for every file row, in
// order, until it returns false. False when a visit did, or a folder or a
// name could not be had.
typedef bool (*packed_file_visit)(int directory_fd, const char* name, const onefile::cache_file_row& row,
                                  void* context);
bool for_each_packed_file(int folder_fd, packed_file_visit visit, void* context);

// The same for the package's symbolic links (section 35, checked when the
// package was opened): visit(directory_fd, name, target, context), the
// target in UTF-8 with '/' between its components, as the link was made.
typedef bool (*packed_link_visit)(int directory_fd, const char* name, const char* target, void* context);
bool for_each_packed_link(int folder_fd, packed_link_visit visit, void* context);
