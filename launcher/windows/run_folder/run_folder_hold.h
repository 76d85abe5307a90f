// The hold by which the sweep of other starts knows a per-run folder is
// still in use: from the moment the launcher has made its folder until its
// clean-up, it holds the folder open, with an inheritable handle that the
// child inherits. The handle has FILE_LIST_DIRECTORY (read) access only, so
// it makes no one else's open of the folder fail for lack of sharing; it
// shares read and write but not delete, so nobody can rename or delete the
// folder while it is open (launcher/windows/run_folder/run_folder.h). The
// clean-up closes it before it removes the tree. The sweep opens a candidate
// without sharing read access, which fails with a sharing violation while
// any such handle is open anywhere, in the launcher or in its child (even
// after the launcher was killed), or in any process the child handed its
// handles on to.
#pragma once

#include <windows.h>

// Takes over folder, an inheritable handle on the run folder just made
// (launcher/windows/run_folder/run_folder.h), as the hold.
void set_run_folder_hold(HANDLE folder);

// Closes the launcher's own handle, before the clean-up removes the folder;
// any thread, any number of times.
void release_run_folder();

// Takes the launcher's own handle away, to hand it on (a folder waiter
// inherits it): NULL when there is none. The caller closes it.
HANDLE take_run_folder_hold();

// The hold itself, still owned here, or NULL (main thread, before the
// clean-up).
HANDLE peek_run_folder_hold();
