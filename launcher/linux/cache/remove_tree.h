// Removing a cache folder relative to descriptors, never through a link:
// each folder below it is opened with openat(O_DIRECTORY | O_NOFOLLOW)
// from its parent's descriptor and emptied with unlinkat, so a link
// anywhere in the tree goes as a link and what it leads to stays. What
// cannot be removed stays; the rest goes.
#pragma once

// Empties the folder open as folder, then removes name from the folder
// open as parent if it still names that folder. The caller holds the
// folder's exclusive lock. True when the folder is gone.
bool remove_cache_tree(int parent, const char* name, int folder);
