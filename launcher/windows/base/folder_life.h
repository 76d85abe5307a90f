// The life of the folder the program runs from (launcher_state's
// target_directory) as one state, and the only moves between its states.
// Three rooms move it: the cache plans and publishes (cache/folder), the
// extraction makes the per-run folder (package/extract), and the end of
// the run (run_folder/folder_end) reads it to decide whether the folder is
// its to remove.
//
//                     mark_extraction_started       the extraction made it
//        +----------> run_pending ----------------> run_made
//        |
//        |            plan: the published folder is damaged but in use, or
//        |            not ours; a staging folder for this start alone
//      none --------> staging_only
//        |
//        |            plan: staging folder made     renamed into place, or
//        +----------> staging --------------------> another start's taken
//        |              |                                 |
//        |              | not renamed before              v
//        |              | the program starts          published
//        |              v                               ^     ^
//        |            staging_kept ---------------------+     |
//        |              renamed (or another start's taken)    |
//        |              after the program ends                |
//        |                                                    |
//        |            plan: the published folder is ready     |
//        +----------------------------------------------------+
//
// The clean-up removes the folder in run_made, staging and staging_only:
// this start made it and has not handed it to the cache. In every other
// state the folder is not its to remove: nothing was made yet (none,
// run_pending), or the folder is the cache's (staging_kept, published).
// There is no way back: once handed to the cache, a folder never becomes
// the clean-up's again.
//
// Only the main thread moves the state, each move one interlocked
// compare-exchange, and every move is made inside a disk step
// (run_end/disk_step.h; the whole plan is one). An event's clean-up takes
// the tree over first, under the same lock, after which the main thread
// makes no move: the clean-up decides on a settled state, the one before
// or after a disk step, never one in between. Any thread reads it.
#pragma once

#include <windows.h>

enum folder_life : LONG {
    folder_none = 0,
    folder_run_pending,
    folder_run_made,
    folder_staging,
    folder_staging_only,
    folder_staging_kept,
    folder_published,
};

// Whether from -> to is one of the moves drawn above.
bool is_legal_folder_move(folder_life from, folder_life to);

// The state now (any thread).
folder_life current_folder_life();

// Moves the state to to, when that is a legal move from the state now
// (main thread). False, and nothing changes, otherwise.
bool move_folder_life(folder_life to);

// Whether the clean-up removes the target folder in state.
bool clean_up_removes_folder(folder_life state);

// Whether the run's folder is a cache folder in state: the cache plan made
// or found one, and the cache still has work at the end of the run.
bool is_cache_folder(folder_life state);
