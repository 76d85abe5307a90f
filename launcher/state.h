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
    // Set (false to true) by the main thread and read by the console
    // thread; volatile keeps every read a real load. A package packed for
    // the cache clears it again, in a disk step, once its folder is
    // published: from then on the tree is not the clean-up's to remove.
    volatile LONG extraction_started;
    // Set (false to true, once) in the disk step that made the target
    // directory: the clean-up never removes a directory it did not make.
    volatile LONG target_directory_created;
    // A handle that marks the target directory in use (the cache's staging
    // folder has one), or NULL. Whoever takes it (with an interlocked
    // exchange) closes it: the clean-up does, before it removes the tree.
    HANDLE volatile target_hold;
    HWND splash_window;
    wchar_t splash_feedback_path[path_capacity];
    bool splash_active;
};

extern launcher_state_record launcher_state;
