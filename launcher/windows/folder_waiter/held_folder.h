// What a folder waiter (folder_waiter.h) removes: judged before it waits,
// on what its start gave it, the folder's path and the hold, a handle on
// the folder. Both come from its command line and its inherited handles,
// which any program of the user can give it: one that handed over a hold
// on the user's own documents must not get them removed. So the folder
// must be a per-run folder by every sign the sweep of later starts takes
// one by (sweep/sweep.h):
//
//   - its name has a per-run folder's exact shape, "onefile_" digits "_"
//     digits (format/run_names.h);
//   - the path's name, opened relative to the folder above it without
//     following a link, reaches the very folder the hold is on (volume
//     serial number and file index), a plain folder, no link;
//   - it is owned by the user (or, for an elevated start, by the
//     Administrators group: access/trust.h);
//   - it carries the mark, read relative to the hold itself
//     (run_mark/run_mark.h).
//
// A launcher's own waiter always passes: its folder was made private, with
// that name, its mark written at once, and the hold it hands over shares no
// deletion, so nobody could have renamed the folder since.
#pragma once

#include "launcher/windows/system/relative_files.h"

#include <windows.h>

#include <stddef.h>

struct held_folder {
    // The folder above, opened through the path (the user's to name: a link
    // on the way is followed, as for the per-run folder's parent), and the
    // folder's name in it: the removal opens the folder relative to it.
    HANDLE parent;
    const wchar_t* name;
    size_t name_length;
    // The folder the hold is on, to compare every later open with.
    file_identity identity;
};

// Whether the folder at path, held by hold, is a per-run folder the waiter
// may remove; on true, *folder is filled (the caller closes its parent).
// Uses the clean-up's walk record (tree_walk/remove_tree.h), which nothing
// else of a waiter uses.
bool judge_held_folder(HANDLE hold, const wchar_t* path, held_folder* folder);
