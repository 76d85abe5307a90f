// Creation of the directories on the way to an unpacked file. Directories
// known to exist are remembered, so a directory shared by many files costs
// one system call.
#pragma once

#include <wchar.h>

bool ensure_directory(const wchar_t* path);
void create_parent_directories(const wchar_t* file_path);
