// The sweep of what earlier starts left in the folder this start unpacks
// into (a start killed with SIGKILL, a machine switched off, a fatal
// error): a folder is removed only when all of these hold:
//   - its name is exactly "onefile_<pid>_<time>" (format/run_names.h) and
//     its time is more than an hour ago;
//   - it is a real folder, not a link (fstatat without following, then
//     opened O_NOFOLLOW and checked to be the same folder), of the user's;
//   - it carries the mark: a plain file of the user's, of one link, with
//     exactly the mark's bytes;
//   - its exclusive lock is free (flock LOCK_EX | LOCK_NB): no launcher,
//     program or folder waiter holds it (run_folder/run_folder.h).
// Packages with section 31 (--no-sweep) do not sweep.
#pragma once

// Sweeps the folder open as parent, removing at most a bounded number of
// folders, so that a start never spends long on it.
void sweep_run_folders(int parent);
