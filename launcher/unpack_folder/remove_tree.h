// Removal of a directory tree by walking it, with no limit on the length of
// the paths in it: unpacking and the child can create paths of MAX_PATH units
// or more.
#pragma once

#include <windows.h>

// Deletes the files and directories under directory, then directory itself.
// Paths are used in their "\\?\" form, which has no MAX_PATH limit. Links and
// junctions are removed, never followed, so nothing outside the tree is
// touched. An entry that cannot be removed (a file held open by another
// process, say) stays with the directories above it, and everything else is
// removed; the caller tries again later. True once the whole tree is gone.
//
// Under Wine 8 a Unix symbolic link to a folder shows as a link that no call
// can remove without acting on its target, so it stays (and the folders
// above it); one to a file shows as a plain file, and deleting it deletes
// the file it points to: nothing in the listing tells it apart.
bool remove_directory_tree(const wchar_t* directory);
