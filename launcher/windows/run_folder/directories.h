// Creation of directories by path, for the folders above the per-run folder
// (a missing temporary folder and its parents): the unpacked tree itself is
// made relative to its folders' handles (record_folders.h). Directories
// known to exist are remembered, so a directory asked for again costs no
// system call.
#pragma once

#include <wchar.h>

bool ensure_directory(const wchar_t* path);
void create_parent_directories(const wchar_t* file_path);
