// Where the per-run folder is made: the temporary folder, when it can be
// trusted with it, or else a folder of the user's own.
//
// An owner-only folder protects its contents, not its name: whoever may
// rename entries of the folder it is made in (a system-wide C:\Temp a user
// created, used by a service; a share) could move it away and put a link
// at its name. The temporary folder is therefore judged through a handle by
// the rule the cache's folders pass (launcher/windows/access/trust.h): owned by the
// user, SYSTEM or Administrators, nobody else may add, delete or rename
// entries, on a volume that keeps owners (FAT and exFAT do not: an
// owner-only folder there is open to everyone). When it fails, the per-run
// folder goes into "{CACHE_DIR}\onefile\runs" instead, made private where
// missing and judged the same way from the local application data folder
// down. Should that fail too, the temporary folder is used all the same:
// the per-run folder is still held so that nobody can rename it
// (run_folder.h) and the program is checked before it starts.
#pragma once

#include <windows.h>

// Main thread, in a disk step, before the per-run folder's name is used:
// opens the folder, making a missing temporary folder and its parents, and
// points launcher_state.target_directory into it (the per-run folder's own
// name stays). False when no folder can be opened.
bool choose_unpack_parent();

// The folder chosen (its path, and a handle that may add folders to it);
// NULL before the choice or when none could be opened.
const wchar_t* unpack_parent_path();
HANDLE unpack_parent_handle();
