// Start only what was unpacked: before the program is started by its path,
// the file that path leads to must be the very file in the held folder.
//
// CreateProcessW takes a path, and a path is resolved again at each use:
// had anyone moved the folder away and put a link at its name, the path
// would lead to a program of theirs. So the program is opened twice: one
// name at a time relative to a handle on the folder the launcher holds
// (launcher/windows/system/relative_files.h), and by its path, as CreateProcessW
// will resolve it; both must be the same file (volume and file index).
// Otherwise the launcher stops with one line and exit status 2, and
// nothing runs.
//
// The gap between this check and CreateProcessW: the handle opened by path
// stays open, sharing neither write nor delete access, until CreateProcessW
// has returned, so the file cannot be changed, renamed or deleted in
// between. The per-run folder itself cannot be renamed either: its hold
// shares no delete access (launcher/windows/run_folder/run_folder.h). The
// folders inside the tree are private to the user (and, for an elevated
// start, labelled against lower integrity), so only the user's own
// programs could rename them, which could run anything as the user anyway;
// the folders above the per-run folder are the temporary folder, judged
// before use (launcher/windows/run_folder/parent.h), and its parents.
#pragma once

#include <windows.h>

// Main thread, in the disk step that starts the program. Returns the
// handle opened by path, for the caller to close once CreateProcessW has
// returned; INVALID_HANDLE_VALUE when there is no program path (the start
// then fails as it always did).
HANDLE check_program_before_start();
