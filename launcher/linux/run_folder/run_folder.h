// The per-run folder "onefile_<pid>_<time>" (format/run_names.h): made new
// and owner-only relative to the descriptor of the folder it goes in
// (parent.h), checked through its own descriptor, held, then marked.
//
// The hold is a second descriptor of the folder with a shared flock, which
// the child inherits (it is not closed on exec): the lock stays held for
// as long as the launcher, the program or anything the program passed the
// descriptor on to runs. A sweep (sweep/sweep.h) and the end of the run
// (folder_end.h) take the folder only with an exclusive lock, which they
// get once no process holds the hold.
#pragma once

// Makes, checks, holds and marks the folder; a fatal error when that fails
// (the existing-folder message when something stands at its name).
void make_run_folder();
