// The program's process tree: the child and every process it starts, held
// together in a job object, so that the launcher can tell when the last of
// them has ended and can end them all.
//
// The job is unnamed and only the launcher (and a folder waiter it hands the
// folder to, folder_waiter/) has a handle on it. It is not killed when its
// last handle closes: a launcher that is itself killed leaves the program
// running, as before. Processes the program starts with
// CREATE_BREAKAWAY_FROM_JOB (allowed: some programs need it) or through the
// shell with elevation leave the job, and are not tracked.
//
// When no job can be made, or the child cannot be put in one (a launcher
// that itself runs in a job on a system without nested jobs, before
// Windows 8), the tree is the child alone: every call below then works on
// the child's handle that the caller passes.
#pragma once

#include <windows.h>

// Main thread, before the child is created: makes the job. False when
// there is none; the tree is then the child alone.
bool make_process_tree();

// Main thread, while the child is still suspended: puts it in the job.
// When that fails the job is dropped.
void add_to_process_tree(HANDLE child);

// The job, or NULL (any thread).
HANDLE process_tree_job();

// Whether any process of the tree still runs. child: a handle on the
// child, or NULL once it is closed.
bool process_tree_runs(HANDLE child);

// Waits until nothing of the tree runs, at most wait_ms; true when nothing
// does.
bool wait_for_process_tree(HANDLE child, DWORD wait_ms);

// Ends every process of the tree with status (any thread).
void end_process_tree(HANDLE child, UINT status);

// Asks the tree's programs to close, as a user closing their windows would:
// WM_CLOSE is posted to every visible top-level window of its processes.
void close_process_tree_windows(HANDLE child);

// Whether a process of the tree (not this one) shows a visible top-level
// window: the splash's --splash-until window (main thread).
bool process_tree_shows_window(HANDLE child);

// The folder waiter (folder_waiter/): the job it inherited becomes the
// tree the calls above look at.
void adopt_process_tree(HANDLE inherited_job);
