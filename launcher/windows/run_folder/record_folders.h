// The folders of the tree being unpacked, made and opened relative to the
// handle of the folder above them, from the tree's root down: a file is
// created relative to the handle of its own folder, one name at a time, so
// nothing below the root is looked up by path, and a folder renamed or
// swapped for a link while the tree is filled changes nothing.
//
// The folders of the last record stay open for the next one: packages list
// files folder by folder, so a folder shared by many files is opened once.
#pragma once

#include "format/record_stream.h"

#include <windows.h>

#include <stddef.h>

enum {
    // A name of at most 1023 units has at most 512 folder levels.
    record_level_capacity = onefile::record_name_capacity / 2 + 1,
};

// The folders one thread keeps open between its records: each level a
// folder of its last record's path, its handle and where its name ends in
// open_path. The main thread's is kept here; each unpacking worker holds
// its own, so that no two threads share a cached handle.
struct record_folder_levels {
    HANDLE folders[record_level_capacity];
    size_t name_ends[record_level_capacity];
    size_t depth;
    wchar_t open_path[onefile::record_name_capacity];
};

// A record's name as Windows would resolve it in a path: '/' as '\', runs
// of separators as one, a segment's single trailing period dropped, and the
// trailing periods and spaces of the whole name dropped unless it ends in a
// separator. out holds length+1 units at least; returns the new length.
size_t normalize_record_path(wchar_t* out, const wchar_t* name, size_t length);

// The tree's root: a handle that may list the folder and add entries to it
// (the per-run folder's own, or the cache staging folder's). Taken over:
// close_record_folders closes it.
void set_record_root(HANDLE root);
HANDLE record_root();

// The handle of the folder that holds the record named name (normalized,
// length units): the folders on the way are made where missing. NULL with
// GetLastError set when one cannot be made or opened, or is a link. The
// handle stays owned here.
HANDLE folder_for_record(const wchar_t* name, size_t length);
// The same, with the levels of the calling worker (zeroed before its
// first use); safe beside other threads doing the same with theirs.
HANDLE folder_for_record_in(record_folder_levels* levels, const wchar_t* name, size_t length);
// Closes a worker's levels (not the root).
void close_record_levels(record_folder_levels* levels);

// Closes the main thread's folder handles and the root: at the end of
// unpacking, and from the clean-up (in a disk step of its own) before it
// removes the tree, once the workers have closed theirs.
void close_record_folders();
