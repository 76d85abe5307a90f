// The signals the launcher passes on. From its first moment SIGINT,
// SIGTERM, SIGHUP, SIGQUIT and SIGCHLD are blocked and read from a
// signalfd, so that no handler runs at an awkward moment: an interrupt
// while unpacking is seen between two records, one while the program runs
// is forwarded to it, and the program's end wakes the wait. The program
// gets the caller's signal mask back before it starts. A signal the caller
// set to be ignored stays ignored (the kernel drops it) and is not passed on.
#pragma once

#include <signal.h>

// First thing in main.
void block_forwarded_signals();

// The signalfd (non-blocking, closed on exec).
int signal_descriptor();

// Reads what arrived without waiting: the first interrupting signal is
// remembered (first_interrupt), each one is returned through *signal; true
// while there is one, false when nothing is pending but SIGCHLD (which
// sets *child_changed).
bool next_signal(int* signal, bool* child_changed);

// The first interrupting signal received, or 0.
int first_interrupt();

// Whether an interrupting signal has arrived (reads what is pending).
bool interrupted();

// In the child, before exec: the caller's mask back.
void restore_caller_signals();

// Ends the launcher by signal number: core dumps off, the default action
// back, the signal unblocked and raised; 128 + number should it survive.
[[noreturn]] void die_by_signal(int number);
