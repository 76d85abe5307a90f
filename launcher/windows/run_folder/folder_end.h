// The run's own folder at the end of a run: removed, or handed to a folder
// waiter while processes of the program's tree still run, and never walked
// unless this run made it (base/folder_life.h). Whichever thread ends the
// run (run_end/) calls here; the walks of the launcher's other trees
// (folders the cache leaves behind) take the same lock, since every walk
// of these threads uses the same buffers (tree_walk/remove_tree.h).
#pragma once

#include <windows.h>

// Main thread, at the end of an ordinary run. With the folder lock held:
// first end_child (a child still running gets its grace, run_end/), then
// the folder goes (attempts tries, 100 ms apart), or, when other processes
// of the program's tree (process_tree/) still run 100 ms later, it is
// handed to a folder waiter (folder_waiter/), which removes it once the
// last of them has ended.
void end_run_folder(void (*end_child)(), int attempts);

// An event's clean-up, once the program's tree has ended: the folder goes
// (attempts tries), unless the ordinary end keeps the lock past lock_wait_ms
// (a big tree being removed), or the folder went to a waiter.
void remove_run_folder_for_event(int attempts, DWORD lock_wait_ms);

// Removes a tree other than the run's folder (folders the cache leaves
// behind), one attempt. Serialised with the two above, which may run on
// the console thread at the same time: all walk with the same buffers.
bool remove_other_tree(const wchar_t* directory);
