// Removal of the target directory at the end of a run and on console events,
// and the hand-over rules that let the console thread do it safely while the
// main thread unpacks or supervises the child.
#pragma once

#include <windows.h>

void clean_up();
BOOL WINAPI console_control_handler(DWORD event);

// Removes a tree other than the target directory (folders the cache leaves
// behind), one attempt. Serialised with clean_up, which may run on the
// console thread at the same time: both walk with the same buffers.
bool remove_other_tree(const wchar_t* directory);

// Main thread, around every step that touches the target tree (creating
// directories and a file, writing a chunk, closing the file). Once the
// console thread has taken the tree over, begin_disk_step never returns:
// the main thread waits for the process to end.
void begin_disk_step();
void end_disk_step();
// The file being unpacked, so that a take-over closes it before deleting.
// Only called between begin_disk_step and end_disk_step.
void track_open_file(HANDLE file);

// Phase 5, as a disk step of its own.
void mark_extraction_started();

// The child's handle is published and withdrawn under this lock; clean_up
// works on a duplicate, so no thread ever uses a handle another has closed.
void lock_child_process();
void unlock_child_process();
