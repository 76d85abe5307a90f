// The program's start through the keeper, the terminal, and the wait with
// signals passed on.
#include "launcher/linux/child/run_child.h"

#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/child/signals.h"
#include "launcher/linux/process_tree/keeper.h"
#include "launcher/linux/run_folder/record_files.h"
#include "launcher/linux/sweep/sweep.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

enum {
    // AT_EMPTY_PATH of fcntl.h, which not every C library declares.
    empty_path_flag = 0x1000,
};

static const char launch_message[] = "Error, couldn't launch child";

static struct {
    bool owns_terminal;  // the launcher handed the terminal to the group
    const program_entry_record* entry;
    int program;         // the unpacked program, open for running
    int report;          // where the start reports its errno
} start = {};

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

// In the program's process, forked by the keeper.
static void start_program(void*)
{
    setpgid(0, 0);
    if (start.owns_terminal) {
        give_terminal(getpid());
    }
    restore_caller_signals();
    const program_entry_record& entry = *start.entry;
    int error = 0;
    if (entry.folder != nullptr && chdir(entry.folder) != 0) {
        error = errno;
    } else {
        syscall(SYS_execveat, start.program, "", entry.arguments, entry.environment, empty_path_flag);
        error = errno;
        // A script's interpreter opens it again by /dev/fd/N, which the
        // descriptor (closed on exec) cannot give; an old kernel has no
        // execveat.
        if (error == ENOENT || error == ENOSYS) {
            execve(launcher.program_path, entry.arguments, entry.environment);
            error = errno;
        }
    }
    ssize_t ignored = write(start.report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The program stopped: the launcher stops as well, and on its continuing
// gives the terminal back and has the program's group continued.
static void follow_stop(pid_t program)
{
    give_terminal(getpgrp());
    kill(getpid(), SIGSTOP);
    give_terminal(program);
    order_continue();
}

// The program's process has ended without running the program: the keeper
// removes the folder before it tells that end, so nothing is left once the
// launcher's line is out.
static void wait_for_failed_start()
{
    for (;;) {
        keeper_news news = read_keeper_news();
        if (news.kind == keeper_news_ended || news.kind == keeper_news_lost) {
            return;
        }
        if (news.kind == keeper_news_none) {
            struct pollfd watched = {keeper_news_descriptor(), POLLIN, 0};
            poll(&watched, 1, -1);
        }
    }
}

// Waits for the start's report: nothing to read (the pipe closes on exec)
// means the program runs.
static void check_started(int report)
{
    int error = 0;
    ssize_t got;
    do {
        got = read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report);
    if (got == (ssize_t)sizeof error) {
        if (start.owns_terminal) {
            give_terminal(getpgrp());
        }
        wait_for_failed_start();
        fatal_system_error(launch_message, error);
    }
}

int run_child(const program_entry_record& entry, bool (*end_folder)(bool may_wait), const int* holds,
              int hold_count)
{
    start.entry = &entry;
    start.program = open_program();
    if (start.program < 0) {
        fatal_system_error(launch_message, errno);
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fatal_system_error(launch_message, errno);
    }
    start.report = report[1];
    start.owns_terminal = isatty(0) && tcgetpgrp(0) == getpgrp();
    keeper_plan plan = {};
    plan.start_program = start_program;
    plan.follow_stops = start.owns_terminal;
    plan.start_report = report[1];
    plan.end_folder = end_folder;
    plan.holds = holds;
    plan.hold_count = hold_count;
    if (!start_keeper(plan)) {
        fatal_system_error(launch_message, errno);
    }
    // The folder is the keeper's to end from here on, whatever happens.
    set_fatal_cleanup(nullptr);
    close(report[1]);
    close(start.program);
    // The holds are the keeper's and the program's now: a copy kept here
    // would keep the lock after the tree has ended.
    for (int i = 0; i < hold_count; i++) {
        close(holds[i]);
    }
    check_started(report[0]);

    if (!launcher.no_sweep && launcher.parent_open) {
        sweep_run_folders(launcher.parent_fd);
    }

    pid_t program = 0;
    for (;;) {
        int signal = 0;
        while (next_signal(&signal)) {
            order_signal(signal);
        }
        keeper_news news = read_keeper_news();
        switch (news.kind) {
        case keeper_news_started:
            program = news.value;
            continue;
        case keeper_news_stopped:
            if (start.owns_terminal && program > 0) {
                follow_stop(program);
            }
            continue;
        case keeper_news_ended:
            if (start.owns_terminal) {
                give_terminal(getpgrp());
            }
            return news.value;
        case keeper_news_lost:
            if (start.owns_terminal) {
                give_terminal(getpgrp());
            }
            fatal_error("Error, the program's keeper ended before the program.");
        case keeper_news_none:
            break;
        }
        struct pollfd watched[2] = {{signal_descriptor(), POLLIN, 0}, {keeper_news_descriptor(), POLLIN, 0}};
        poll(watched, 2, -1);
    }
}
