// The folder waiter: when the child has ended but other processes of the
// program's tree still run (helpers, a relauncher's new copy, an updater),
// the launcher returns to its caller at once, with the child's status, as
// the program run directly would, and leaves the folder to a waiter: the
// package's own executable, started again, detached (no console, no
// standard handles, no window), inheriting two handles and nothing else:
// the job that holds the tree (process_tree/) and the launcher's hold on
// the folder (run_folder/run_folder_hold.h). It keeps the folder held,
// so no other start's sweep takes it, waits until the job's last process
// has ended, and removes the folder.
//
// Its command line: "<package>" /onefile-folder-waiter <job> <hold> "<folder>".
// A launcher whose command line only looks like that (a user typed it)
// runs as usual: the two numbers must be a job and a folder handle that
// the process already has, which only inheritance gives it. Any program of
// the user can give it those, on any folder: the waiter removes the folder
// only when it is a per-run folder by every sign the sweep knows one by
// (held_folder.h), and otherwise ends at once with status 2 and one line
// on standard error, having changed nothing.
#pragma once

#include <windows.h>

// Launcher side, at the end of an ordinary run: starts the waiter for
// folder. True when it started; the caller closes its own job and hold
// handles as usual (the waiter has its own).
bool start_folder_waiter(HANDLE job, const wchar_t* folder, HANDLE hold);

// First thing in wmain: whether this process is a folder waiter.
bool is_folder_waiter_start();

// The waiter's whole run; its exit status: 0, or 2 for a folder that is no
// per-run folder (reported on standard error only).
int run_folder_waiter();
