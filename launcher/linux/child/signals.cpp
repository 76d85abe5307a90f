// The signalfd the launcher waits on, and its own end by a signal.
#include "launcher/linux/child/signals.h"

#include "launcher/linux/base/errors.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

static struct {
    sigset_t caller_mask;
    int descriptor;
    int first;
} signals = {};

// Signals a program is never sent for us: the faults of our own code, which
// must keep their default action, and those that cannot be caught.
static bool is_left_alone(int number)
{
    switch (number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
        return true;
    default:
        return false;
    }
}

// Whether a program that does not handle the signal ends by it: the ones
// that would only stop it, continue it or be ignored do not interrupt an
// unpacking.
static bool ends_a_program(int number)
{
    switch (number) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return false;
    default:
        return true;
    }
}

void block_passed_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number = 1; number <= SIGRTMAX; number++) {
        // The C library keeps the signals below SIGRTMIN above the classic
        // ones for its own threads.
        if ((number >= 32 && number < SIGRTMIN) || is_left_alone(number)) {
            continue;
        }
        struct sigaction current = {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&set, number);
    }
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, &signals.caller_mask);
    signals.descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals.descriptor < 0) {
        fatal_error("Error, failed to register signal handler.");
    }
}

int signal_descriptor()
{
    return signals.descriptor;
}

bool next_signal(int* signal)
{
    for (;;) {
        struct signalfd_siginfo information;
        ssize_t got = read(signals.descriptor, &information, sizeof information);
        if (got != (ssize_t)sizeof information) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        int number = (int)information.ssi_signo;
        if (number == SIGCHLD) {
            // The launcher's only child is the keeper, which tells its news
            // through a pipe.
            continue;
        }
        if (signals.first == 0 && ends_a_program(number)) {
            signals.first = number;
        }
        *signal = number;
        return true;
    }
}

int first_interrupt()
{
    return signals.first;
}

bool interrupted()
{
    int signal = 0;
    while (next_signal(&signal)) {
    }
    return signals.first != 0;
}

void restore_caller_signals()
{
    sigprocmask(SIG_SETMASK, &signals.caller_mask, nullptr);
}

void die_by_signal(int number)
{
    fflush(nullptr);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    _exit(128 + number);
}
