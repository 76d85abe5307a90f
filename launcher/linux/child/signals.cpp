// The signalfd the launcher waits on, and its own end by a signal.
#include "launcher/linux/child/signals.h"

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

static const int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void block_forwarded_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : forwarded) {
        sigaddset(&set, number);
    }
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, &signals.caller_mask);
    signals.descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals.descriptor < 0) {
        fputs("Error, failed to register signal handler.\n", stdout);
        exit(2);
    }
}

int signal_descriptor()
{
    return signals.descriptor;
}

bool next_signal(int* signal, bool* child_changed)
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
        if ((int)information.ssi_signo == SIGCHLD) {
            *child_changed = true;
            continue;
        }
        *signal = (int)information.ssi_signo;
        if (signals.first == 0) {
            signals.first = *signal;
        }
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
    bool child_changed = false;
    while (next_signal(&signal, &child_changed)) {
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
