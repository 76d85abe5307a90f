// The mark by which the sweep of other starts knows a per-run folder is
// still in use: from the moment the launcher has made its folder until its
// clean-up, it holds the folder open, with an inheritable handle that the
// child inherits. The handle has FILE_LIST_DIRECTORY (read) access and
// shares everything, so it disturbs no one: the child, the clean-up and
// the cache's rename all work as before. The sweep opens a candidate
// without sharing read access, which fails with a sharing violation while
// any such handle is open anywhere, in the launcher or in its child (even
// after the launcher was killed), or in any process the child handed its
// handles on to.
#pragma once

#include <windows.h>

// After the folder at path was made (main thread). Nothing happens when it
// cannot be opened: the sweep then still passes over the folder while the
// launcher that made it runs (see launcher/sweep/sweep.h).
void hold_run_folder(const wchar_t* path);

// Closes the launcher's own handle, before the clean-up removes the folder;
// any thread, any number of times.
void release_run_folder();

// Takes the launcher's own handle away, to hand it on (a folder waiter
// inherits it): NULL when there is none. The caller closes it.
HANDLE take_run_folder_hold();
