// A record's name made into the paths its file is made by, and its file
// made relative to its folder's handle: what the single-thread unpacking
// (extract) and the pool's workers (parallel_extract) do alike for each
// record, each with buffers of its own.
#pragma once

#include "format/record_stream.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/run_folder/record_folders.h"

#include <windows.h>

#include <stddef.h>

struct record_paths {
    wchar_t name[onefile::record_name_capacity];
    // The name as Windows resolves it in a path, which the file is made
    // by, relative to its folder's handle (run_folder/record_folders.h).
    wchar_t path[onefile::record_name_capacity];
    size_t path_length;
    // The full path, for messages and for the program's path.
    wchar_t full_path[path_capacity];
};

// The name the parser just read, judged: nothing is ever written outside
// the target directory, so a name that is absolute, drive-qualified, or
// climbs with "." or ".." stops the launcher here (format/record_names.h).
void take_record_name(const onefile::record_stream_parser* parser, record_paths* paths);

// Makes the record's file below the tree's root, relative to its folder's
// handle (levels NULL: the main thread's), open for writing. A file
// already there is replaced when replace is set, else it is an error: the
// pool's records have no order to replace by. Stops the launcher with the
// open error naming the full path when the file cannot be made.
HANDLE create_record_file_under(record_folder_levels* levels, const record_paths& paths, bool replace);
