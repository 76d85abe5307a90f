// The main thread's steps on the disk, and an event's take-over of the
// tree: every step that touches the target tree (creating directories and
// a file, writing a chunk, closing the file, starting the child) runs under
// one lock, so an event's clean-up (events.h) deletes nothing the main
// thread is still writing, and the main thread writes nothing once the
// clean-up has the tree.
#pragma once

#include <windows.h>

// Main thread, around every step that touches the target tree. Once an
// event has taken the tree over, begin_disk_step never returns: the main
// thread ends the run (run_end.h, end_interrupted_run).
void begin_disk_step();
void end_disk_step();
// The file being unpacked, so that a take-over closes it before deleting.
// Only called between begin_disk_step and end_disk_step.
void track_open_file(HANDLE file);

// Threads beside the main one that write into the tree (the unpacking
// pool, package/parallel_extract.h) are one disk step of their own, too
// wide for the lock: while they run, stop_writers is set, and an event's
// take-over calls it (holding the lock, so the main thread takes no step
// meanwhile) to have them stop and close what they hold; it returns false
// when they did not within its bound. Set and cleared by the main thread,
// in a disk step. NULL: none run.
void set_tree_writers(bool (*stop_writers)());

// A fatal error is being reported (the fatal routines call it first, on
// the failing thread): a disk step that thread is in is let go, so no lock
// is held while a message box is up, and an event's clean-up from then on
// leaves the disk as the fatal error leaves it.
void leave_disk_step_for_fatal_error();

// Phase 5, as a disk step of its own: the folder the extraction makes is
// the clean-up's from the moment it exists (base/folder_life.h).
void mark_extraction_started();

// An event's clean-up (any thread): after this the main thread writes
// nothing more into the target tree, and the file and folders it was
// filling are closed so that the delete can remove them. False when the
// clean-up must leave the disk alone: the main thread did not leave its
// disk step within 3 s, or a fatal error is being reported (which leaves
// everything as it is).
bool take_over_tree();
