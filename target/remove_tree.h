// Removal of a directory tree by walking it, with no limit on the length of
// the paths in it: unpacking and the child can create paths of MAX_PATH units
// or more.
#pragma once

#include <windows.h>

// Deletes the files and directories under directory, then directory itself.
// Paths are used in their "\\?\" form, which has no MAX_PATH limit. Links and
// junctions are removed, never followed, so nothing outside the tree is
// touched. Stops at the first entry that cannot be removed (a file held open
// by another process, say), leaving the rest for a later attempt. True once
// the whole tree is gone.
bool remove_directory_tree(const wchar_t* directory);
