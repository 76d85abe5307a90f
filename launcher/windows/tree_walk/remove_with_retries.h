// Removing a tree while something may still hold a piece of it for a
// moment: the walk of remove_tree.h, tried again until the folder's name is
// gone. Used by the run's own folder at the end of a run
// (run_folder/folder_end.h) and by the folder waiter (folder_waiter/).
#pragma once

#include <wchar.h>

// Removes directory and everything in it, trying again attempts times,
// 100 ms apart, while anything of it stays. True when it is gone.
bool remove_tree_with_retries(const wchar_t* directory, int attempts);
