// How long each side of the run's end waits: the program's grace on each
// console event, the removal's retries, and the bounds on every wait of
// one thread for the other.
#pragma once

#include "launcher/common/timings.h"

enum {
    // Ctrl+C and Ctrl+Break: the program, whose console processes share the
    // console and got the same event, has 5 seconds to end by itself. The
    // ordinary end gives a child still running the same (the Linux
    // launcher's grace too: launcher/common/timings.h).
    child_grace_ms = onefile::child_grace_ms,
    // Closing the console: Windows ends the process about 5 seconds after
    // the event whatever its handler does, so the program gets 2 seconds,
    // and the removal 1 second of retries, which leaves time for the walks
    // themselves. What still cannot go is left to the sweep of a later
    // start.
    close_grace_ms = 2000,
    close_delete_attempts = 11,
    delete_attempts = 21,
    // Once the tree is ended, how long its processes get to be gone: a
    // folder cannot go while a program's image in it is mapped.
    tree_end_wait_ms = 2000,
    // An event's waits for the main thread: to leave a disk step (a write
    // stuck in the file system), to finish the ordinary clean-up of a big
    // tree. Past them the event's clean-up leaves the disk alone.
    take_over_wait_ms = 3000,
    clean_up_lock_wait_ms = 10000,
    // The main thread's wait for an event's clean-up, which bounds each of
    // its own steps.
    run_end_wait_ms = 30000,
    // The end of the session that comes while the main thread finishes an
    // ordinary run: how long the end-of-session message waits for that
    // clean-up, inside the 5 s Windows gives a program to answer it (once
    // answered, the process may be ended at any moment).
    session_wait_ms = 4000,
};
