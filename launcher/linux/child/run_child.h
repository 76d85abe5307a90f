// Starting the program and waiting for it.
//
// The program is started by the keeper (process_tree/keeper.h), which
// stays for as long as anything of the program's tree runs and then ends
// the folder. The program runs in a process group of its own. When
// standard input is a terminal and the launcher is in its foreground
// group, the terminal is handed to the program's group (tcsetpgrp, with
// SIGTTOU ignored around it) and taken back when the program ends: keys
// like Ctrl-C then reach the program's group directly, as if it had been
// started alone. A program stopped (Ctrl-Z) then stops the launcher too,
// with the terminal taken back, so that the shell sees the job stopped;
// when the launcher is continued it hands the terminal over again and the
// program's group is continued.
//
// The program is started through the descriptor of the file unpacked
// (execveat with AT_EMPTY_PATH), so a name swapped in between is never
// followed; only where that cannot run it (a script, whose interpreter
// opens it by a path, or a kernel without execveat) is its path used.
//
// Every signal sent to the launcher while the program runs is passed on
// to the program (child/signals.h), which decides what it means: nothing
// is ever killed on its behalf.
#pragma once

#include "launcher/linux/child/entry.h"

// Starts the program, sweeps beside it (unless the package says not to),
// waits for it to end and returns its wait status; the folder is the
// keeper's to end from then on (end_folder, run in the keeper once nothing
// of the tree runs; holds: the descriptors the program inherits that keep
// the folder). Ends the launcher with "Error, couldn't launch child" when
// the program cannot be started.
int run_child(const program_entry_record& entry, bool (*end_folder)(bool may_wait), const int* holds,
              int hold_count);
