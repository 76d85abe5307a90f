// The signals the launcher passes on. From its first moment every signal a
// program may be sent is blocked and read from a signalfd, so that no
// handler runs at an awkward moment: one that would end a program, arriving
// while unpacking, is seen between two records; any signal arriving while
// the program runs is passed on to it, which decides, as if it had been
// started directly; the keeper's news (process_tree/keeper.h) wakes the
// same wait. Left alone: SIGKILL and SIGSTOP (they cannot be caught), the
// signals of a fault in the launcher itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT), and every signal the caller set to be
// ignored: it stays ignored, and the program inherits that.
#pragma once

#include <signal.h>

// First thing in main.
void block_passed_signals();

// The signalfd (non-blocking, closed on exec).
int signal_descriptor();

// Reads what arrived without waiting; true and *signal while there is one.
// The first signal that would end a program is remembered (first_interrupt).
bool next_signal(int* signal);

// The first signal received whose default action ends a program, or 0.
int first_interrupt();

// Whether such a signal has arrived (reads what is pending; the others that
// arrive while unpacking are dropped).
bool interrupted();

// In the program's process, before exec: the caller's mask back.
void restore_caller_signals();

// Ends the launcher by signal number: core dumps off, the default action
// back, the signal unblocked and raised; 128 + number should it survive.
[[noreturn]] void die_by_signal(int number);
