// The end of the per-run folder, once nothing of the program's tree runs.
//
// The hold is let go of and the folder's exclusive lock taken through the
// launcher's own descriptor (closed on exec, so no program has it): at
// once unless a process outside the tree was handed the hold (passed over
// a socket, say) and still has it. The folder is then removed by a walk
// relative to descriptors.
#pragma once

// Removes the folder (nothing when none was made). may_wait false: only
// when its lock is free at once, else false and the folder stays (the hold
// already let go of); true: waits for the lock.
bool end_run_folder(bool may_wait);
