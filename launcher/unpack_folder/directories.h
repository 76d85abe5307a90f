// Creation of the directories on the way to an unpacked file. Directories
// known to exist are remembered, so a directory shared by many files costs
// one system call.
#pragma once

#include <wchar.h>

bool ensure_directory(const wchar_t* path);
void create_parent_directories(const wchar_t* file_path);

// The target directory itself, made before its first file: always new, and
// private to the current user (launcher/unpack_folder/private_directory.h). Missing folders
// above it are made as for any file. When something already exists at path
// the launcher stops with a message naming it and exit status 2; false when
// it cannot be made for another reason (the caller names the file it was
// about to write, as for any file that cannot be created).
bool create_target_directory(const wchar_t* path);
