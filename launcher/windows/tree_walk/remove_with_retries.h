// Removing a tree while something may still hold a piece of it for a
// moment: the walk of remove_tree.h, tried again until the folder's name is
// gone. Used by the run's own folder at the end of a run
// (run_folder/folder_end.h) and by the folder waiter (folder_waiter/).
#pragma once

#include "launcher/windows/tree_walk/remove_tree.h"

#include <wchar.h>

// Removes directory and everything in it, trying again attempts times,
// 100 ms apart, while anything of it stays. True when it is gone.
bool remove_tree_with_retries(const wchar_t* directory, int attempts);

// The same for the entry name (name_length units) of the folder open as
// parent, and only while that name leads to the folder known as expected
// (remove_same_tree_under): no path is resolved, and nothing put at the
// name meanwhile is removed or waited for. True when the folder's name is
// gone; false when it cannot be, or another entry stands there.
bool remove_same_tree_with_retries(tree_walk* walk, HANDLE parent, const wchar_t* name, size_t name_length,
                                   const file_identity& expected, int attempts);
