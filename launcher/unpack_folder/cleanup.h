// Removal of the target directory at the end of a run and on console events,
// and the hand-over rules that let the console thread do it safely while the
// main thread unpacks or supervises the child.
#pragma once

#include <windows.h>

// What every clean-up does before anything else: main.cpp passes the
// sweep's stop (launcher/sweep/), so that the end of the run waits for no
// sweep, without this folder depending on the one above it. Set once,
// before the console handler and the end-of-session thread exist.
void set_clean_up_first_step(void (*step)());

// The end of an ordinary run (main thread): gives a child that is still
// running 5 seconds, ends it, and removes the target directory (21 attempts,
// 100 ms apart) unless it is not this run's to remove.
void clean_up();

// The clean-up for an event that ends the run early, callable from any
// thread (the console control thread, or a thread that watches for the end
// of the session) and more than once. event: CTRL_C_EVENT or
// CTRL_BREAK_EVENT give the child 5 seconds; CTRL_CLOSE_EVENT,
// CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT, after which Windows ends the
// process within about 5 seconds, give it 2 and retry the removal for
// about 1 second. First the tree is taken from the main thread: from then
// on it writes nothing more into it and never starts the child (it waits
// for the process to end). Returns false, doing nothing, for any other
// event. The caller ends the process afterwards (the console's default
// handling does, for the console events).
bool clean_up_for_event(DWORD event);

// The console control callback: clean_up_for_event, then the next handler.
BOOL WINAPI console_control_handler(DWORD event);

// Removes a tree other than the target directory (folders the cache leaves
// behind), one attempt. Serialised with clean_up, which may run on the
// console thread at the same time: both walk with the same buffers.
bool remove_other_tree(const wchar_t* directory);

// Main thread, around every step that touches the target tree (creating
// directories and a file, writing a chunk, closing the file, starting the
// child). Once an event has taken the tree over, begin_disk_step never
// returns: the main thread waits for the process to end.
void begin_disk_step();
void end_disk_step();
// The file being unpacked, so that a take-over closes it before deleting.
// Only called between begin_disk_step and end_disk_step.
void track_open_file(HANDLE file);

// Phase 5, as a disk step of its own: the folder the extraction makes is
// the clean-up's from the moment it exists (folder_life.h).
void mark_extraction_started();

// The child's handle is published and withdrawn under this lock; clean_up
// works on a duplicate, so no thread ever uses a handle another has closed.
void lock_child_process();
void unlock_child_process();
