// The process-wide record through which the phases of the launcher and the
// console control callback share paths, handles and flags. Zero at start,
// never freed.
#pragma once

#include "format/record_names.h"

#include <windows.h>

// The path buffers' sizes are the package format's: the packer refuses or
// warns about names that would not fit them.
enum {
    path_capacity = onefile::unpacked_path_capacity,
    child_path_capacity = onefile::program_path_capacity,
};

struct launcher_state_record {
    wchar_t target_directory[path_capacity];
    wchar_t child_executable_path[child_path_capacity];
    HANDLE child_process;
    // The target directory's life, a folder_life (launcher/folder_life.h):
    // moved by the main thread with interlocked compare-exchanges, read by
    // the console thread; volatile keeps every read a real load.
    volatile LONG target_life;
    // A handle that marks the target directory in use (the cache's staging
    // folder has one), or NULL. Whoever takes it (with an interlocked
    // exchange) closes it: the clean-up does, before it removes the tree.
    HANDLE volatile target_hold;
    HWND splash_window;
    wchar_t splash_feedback_path[path_capacity];
    bool splash_active;
    volatile LONG64 unpacked_bytes;
    uint64_t unpack_total;
};

extern launcher_state_record launcher_state;
