// The end of the per-run folder, once the program has ended.
//
// The launcher lets go of its hold and takes the folder's exclusive lock
// through its own descriptor (closed on exec, so no program has it). It
// gets the lock at once unless a process the program left running (a
// helper, a daemon it started) still has the hold it inherited: then the
// folder stays in use. As the Windows launcher leaves a folder waiter, the
// launcher leaves a detached waiter process (its own session, standard
// streams on /dev/null) that blocks on the exclusive lock and removes the
// folder once the last holder has ended, while the launcher returns to its
// caller with the program's status at once. A process that closed the
// descriptors it inherited is not waited for: the hold is what keeps a
// folder, and it also keeps it from every sweep.
#pragma once

// Removes the folder, or leaves a waiter for it. After an interruption
// (the program's group was killed) the holders are given a moment to end
// before a waiter is left.
void end_run_folder(bool interrupted);
