// Starting the program and waiting for it.
//
// The program runs in a process group of its own (setpgid in both the
// launcher and the child, so neither depends on which runs first). When
// standard input is a terminal and the launcher is in its foreground
// group, the terminal is handed to the program's group (tcsetpgrp, with
// SIGTTOU ignored around it) and taken back when the program ends: keys
// like Ctrl-C then reach the program's group directly, as if it had been
// started alone. A program stopped (Ctrl-Z) then stops the launcher too,
// with the terminal taken back, so that the shell sees the job stopped;
// when the launcher is continued it hands the terminal over again and
// continues the program's group.
//
// The program is started through the descriptor of the file unpacked
// (execveat with AT_EMPTY_PATH), so a name swapped in between is never
// followed; only where that cannot run it (a script, whose interpreter
// opens it by a path, or a kernel without execveat) is its path used.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to the launcher are forwarded
// to the program; 5 s after the first one the program's group is killed
// (SIGKILL).
#pragma once

#include "launcher/linux/child/entry.h"

struct child_end {
    int status;        // as waitpid reports it
    bool interrupted;  // a signal was forwarded
};

// Starts the program, sweeps beside it (unless the package says not to),
// waits for it. Ends the launcher with "Error, couldn't launch child" when
// it cannot be started.
child_end run_child(const program_entry_record& entry);
