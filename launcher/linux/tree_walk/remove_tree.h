// Removing a per-run or cache folder relative to descriptors, never through a link:
// every folder below it is opened with openat(O_DIRECTORY | O_NOFOLLOW)
// from its parent's descriptor and emptied with unlinkat, so a link put
// anywhere in the tree is removed as a link and what it leads to stays.
// What cannot be removed stays; the rest goes. The one deletion routine of
// the clean-up, the folder waiter, the sweep and the cache.
#pragma once

// Empties the folder open as folder (the mark last, so a folder emptied
// only in part still carries it for a later sweep), then removes name from
// the folder open as parent if that is still the same folder. The caller
// holds the folder's exclusive lock. True when the folder is gone.
bool remove_folder_tree(int parent, const char* name, int folder);
