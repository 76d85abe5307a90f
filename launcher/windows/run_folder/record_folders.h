// The folders of the tree being unpacked, made and opened relative to the
// handle of the folder above them, from the tree's root down: a file is
// created relative to the handle of its own folder, one name at a time, so
// nothing below the root is looked up by path, and a folder renamed or
// swapped for a link while the tree is filled changes nothing.
//
// The folders of the last record stay open for the next one: packages list
// files folder by folder, so a folder shared by many files is opened once.
#pragma once

#include <windows.h>

#include <stddef.h>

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

// Closes every folder handle and the root: at the end of unpacking, and
// from the clean-up (in a disk step of its own) before it removes the tree.
void close_record_folders();
