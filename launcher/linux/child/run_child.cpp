// fork, the child's group and terminal, exec through the descriptor, the
// wait with forwarding and the grace.
#include "launcher/linux/child/run_child.h"

#include "launcher/common/timings.h"
#include "launcher/linux/child/signals.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/run_folder/record_files.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/sweep/sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    // What the program gets to end by itself once the run is interrupted,
    // as on Windows.
    grace_ms = onefile::child_grace_ms,
    // AT_EMPTY_PATH of fcntl.h, which not every C library declares.
    empty_path_flag = 0x1000,
};

static const char launch_message[] = "Error, couldn't launch child";

static struct {
    bool owns_terminal;  // the launcher handed the terminal to the group
} terminal = {};

static long long now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// tcsetpgrp from a background group is stopped by SIGTTOU unless it is
// ignored.
static void give_terminal(pid_t group)
{
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &previous);
    tcsetpgrp(0, group);
    sigaction(SIGTTOU, &previous, nullptr);
}

[[noreturn]] static void start_in_child(int program, const program_entry_record& entry, int report)
{
    setpgid(0, 0);
    if (terminal.owns_terminal) {
        give_terminal(getpid());
    }
    restore_caller_signals();
    int error = 0;
    if (entry.folder != nullptr && chdir(entry.folder) != 0) {
        error = errno;
    } else {
        syscall(SYS_execveat, program, "", entry.arguments, entry.environment, empty_path_flag);
        error = errno;
        // A script's interpreter opens it again by /dev/fd/N, which the
        // descriptor (closed on exec) cannot give; an old kernel has no
        // execveat.
        if (error == ENOENT || error == ENOSYS) {
            execve(launcher.program_path, entry.arguments, entry.environment);
            error = errno;
        }
    }
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The program stopped: the launcher stops as well, and on its continuing
// gives the terminal back and continues the program's group.
static void follow_stop(pid_t child)
{
    if (terminal.owns_terminal) {
        give_terminal(getpgrp());
    }
    kill(getpid(), SIGSTOP);
    if (terminal.owns_terminal) {
        give_terminal(child);
    }
    kill(-child, SIGCONT);
}

// Waits up to timeout_ms (-1: no limit) for a signal.
static void wait_for_signal(long long timeout_ms)
{
    struct pollfd watched = {signal_descriptor(), POLLIN, 0};
    poll(&watched, 1, (int)timeout_ms);
}

child_end run_child(const program_entry_record& entry)
{
    int program = open_program();
    if (program < 0) {
        fatal_system_error(launch_message, errno);
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fatal_system_error(launch_message, errno);
    }
    terminal.owns_terminal = isatty(0) && tcgetpgrp(0) == getpgrp();
    pid_t child = fork();
    if (child < 0) {
        fatal_system_error(launch_message, errno);
    }
    if (child == 0) {
        close(report[0]);
        start_in_child(program, entry, report[1]);
    }
    launcher.child = child;
    setpgid(child, child);
    if (terminal.owns_terminal) {
        give_terminal(child);
    }
    close(report[1]);
    close(program);
    // The pipe closes on exec: nothing to read means the program runs.
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof error) {
        waitpid(child, nullptr, 0);
        if (terminal.owns_terminal) {
            give_terminal(getpgrp());
        }
        fatal_system_error(launch_message, error);
    }

    if (!launcher.no_sweep && launcher.parent_open) {
        sweep_run_folders(launcher.parent_fd);
    }

    child_end end = {0, false};
    long long deadline = -1;
    bool group_killed = false;
    for (;;) {
        int status = 0;
        // Stops are followed only on a terminal: elsewhere whoever stopped
        // the program also continues it, and the launcher just waits.
        pid_t changed = waitpid(child, &status, WNOHANG | (terminal.owns_terminal ? WUNTRACED : 0));
        if (changed == child) {
            if (WIFSTOPPED(status)) {
                follow_stop(child);
                continue;
            }
            end.status = status;
            break;
        }
        int signal = 0;
        bool child_changed = false;
        while (next_signal(&signal, &child_changed)) {
            if (deadline < 0 && !group_killed) {
                deadline = now_ms() + grace_ms;
            }
            kill(child, signal);
        }
        if (child_changed) {
            continue;
        }
        if (deadline >= 0 && now_ms() >= deadline) {
            kill(-child, SIGKILL);
            group_killed = true;
            deadline = -1;
            continue;
        }
        wait_for_signal(deadline < 0 ? -1 : deadline - now_ms());
    }
    if (terminal.owns_terminal) {
        give_terminal(getpgrp());
    }
    end.interrupted = first_interrupt() != 0;
    // What the program left in its group after an interruption gets the
    // rest of the grace, then goes with the group.
    if (end.interrupted && !group_killed) {
        while (kill(-child, 0) == 0 && deadline >= 0 && now_ms() < deadline) {
            int signal = 0;
            bool child_changed = false;
            while (next_signal(&signal, &child_changed)) {
                kill(-child, signal);
            }
            // The group's end sends no signal here: look again soon.
            wait_for_signal(deadline - now_ms() < 50 ? deadline - now_ms() : 50);
        }
        kill(-child, SIGKILL);
    }
    return end;
}
