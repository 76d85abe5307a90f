// Folders reached one name at a time from a descriptor, each opened
// relative to the one above it without following a link and judged by
// fstat on that descriptor, never by a path resolved again later.
//
// openat(O_NOFOLLOW) refuses a link in the last component only: a path
// opened whole would follow any link on the way, and a folder judged by
// one open and used by another may have been swapped in between. Walking
// name by name and keeping the last descriptor leaves neither gap. The
// rule judging each folder is the caller's: the per-run folder's parent
// (run_folder/trusted_place) and the cache (cache/trust) trust different
// folders.
#pragma once

#include <sys/stat.h>

// Whether the walk may go on through (or, when last, end at) the folder
// whose status is folder; above is the status of the folder it was opened
// in (NULL for the folder the walk starts at).
typedef bool (*folder_rule)(const struct stat& folder, const struct stat* above, bool last);

// The folder name in parent opened without following a link (O_DIRECTORY,
// close-on-exec); with make, made owner-only first when missing. -1 with
// errno on failure.
int open_folder_below(int parent, const char* name, bool make);

// Judges the folder open as start, then opens and judges each folder of
// below ('/' between names; empty names skipped) relative to the one
// before, making the missing ones (0700) with make. Returns the last
// folder's descriptor; -1 when a folder fails to open or fails the rule,
// with *stopped (when not NULL) pointing just past that folder's name in
// below (at below itself for start). start is taken: closed on failure,
// or when the walk has gone past it.
int walk_folders(int start, const char* below, bool make, folder_rule rule, const char** stopped);
