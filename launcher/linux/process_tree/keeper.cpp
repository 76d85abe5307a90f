// The keeper: a child subreaper between the launcher and the program.
#include "launcher/linux/process_tree/keeper.h"

#include "launcher/linux/tree_walk/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum order_kind {
    order_kind_signal = 1,
    order_kind_continue = 2,
};

// One piece of news or one order: far below PIPE_BUF, so each write is
// whole.
struct message {
    int kind;
    int value;
};

enum {
    // Where no /proc lists the open descriptors, at most this many are
    // looked at.
    descriptor_scan_limit = 1 << 16,
};

}  // namespace

// Both sides' ends of the two pipes; each process closes the other side's.
static struct {
    int news_read;
    int news_write;
    int orders_read;
    int orders_write;
} pipes = {-1, -1, -1, -1};

// The keeper's own record.
static struct {
    keeper_plan plan;
    pid_t program;
    bool program_reaped;
    int program_status;
    bool end_told;
    bool folder_ended;
    int child_signals;  // signalfd for SIGCHLD
} keeper = {};

static void write_message(int descriptor, int kind, int value)
{
    message sent = {kind, value};
    ssize_t written;
    do {
        written = write(descriptor, &sent, sizeof sent);
    } while (written < 0 && errno == EINTR);
}

static bool is_kept(int descriptor)
{
    if (descriptor == pipes.news_write || descriptor == pipes.orders_read || descriptor == keeper.child_signals) {
        return true;
    }
    for (int i = 0; i < keeper.plan.hold_count; i++) {
        if (keeper.plan.holds[i] == descriptor) {
            return true;
        }
    }
    return false;
}

// A descriptor not closed on exec that we did not keep on purpose came
// from the caller: a pipe's end, a terminal, a socket. Holding one would
// keep the caller waiting for an end of file until the last helper ends.
static void close_if_inherited(int descriptor)
{
    if (descriptor < 3 || is_kept(descriptor)) {
        return;
    }
    int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        close(descriptor);
    }
}

static void close_inherited_descriptors()
{
    int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        struct rlimit limit = {};
        getrlimit(RLIMIT_NOFILE, &limit);
        rlim_t last = limit.rlim_cur < (rlim_t)descriptor_scan_limit ? limit.rlim_cur : (rlim_t)descriptor_scan_limit;
        for (rlim_t descriptor = 3; descriptor < last; descriptor++) {
            close_if_inherited((int)descriptor);
        }
        return;
    }
    alignas(8) char buffer[4096];
    long got;
    while ((got = list_entries(listing, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            const directory_entry* entry = (const directory_entry*)(buffer + at);
            at += entry->length;
            int descriptor = 0;
            const char* digit = entry->name;
            if (*digit < '0' || *digit > '9') {
                continue;
            }
            for (; *digit >= '0' && *digit <= '9'; digit++) {
                descriptor = descriptor * 10 + (*digit - '0');
            }
            if (descriptor != listing) {
                close_if_inherited(descriptor);
            }
        }
    }
    close(listing);
}

// Nobody's folder, nobody's streams: what the keeper holds could otherwise
// keep a caller waiting or a disk from unmounting. A group of its own keeps
// the signals sent to the caller's job from it, while the session stays
// the caller's: a group whose members' parents all sit outside the session
// would be orphaned, and the terminal's stop keys (Ctrl-Z) do not stop an
// orphaned group.
static void detach()
{
    setpgid(0, 0);
    int ignored = chdir("/");
    (void)ignored;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    close_inherited_descriptors();
}

// Reaps what has ended; the program's stops and end are noted. Returns
// whether anything of the tree is left.
static bool reap_children()
{
    if (!keeper.program_reaped && keeper.plan.follow_stops) {
        int status = 0;
        if (waitpid(keeper.program, &status, WNOHANG | WUNTRACED) == keeper.program) {
            if (WIFSTOPPED(status)) {
                write_message(pipes.news_write, keeper_news_stopped, WSTOPSIG(status));
            } else {
                keeper.program_reaped = true;
                keeper.program_status = status;
            }
        }
    }
    for (;;) {
        // Looked at first, then reaped by its id: a reap of any child
        // would lose the program's status.
        siginfo_t information = {};
        if (waitid(P_ALL, 0, &information, WEXITED | WNOHANG | WNOWAIT) != 0) {
            return errno != ECHILD;
        }
        if (information.si_pid == 0) {
            return true;
        }
        int status = 0;
        if (waitpid(information.si_pid, &status, WNOHANG) == keeper.program) {
            keeper.program_reaped = true;
            keeper.program_status = status;
        }
    }
}

static void obey(const message& order)
{
    if (keeper.program_reaped) {
        return;
    }
    // The program is our child and not yet reaped: its id, and its
    // group's, are still its own.
    if (order.kind == order_kind_signal) {
        kill(keeper.program, order.value);
    } else if (order.kind == order_kind_continue) {
        kill(-keeper.program, SIGCONT);
    }
}

static void read_orders()
{
    for (;;) {
        message order;
        ssize_t got = read(pipes.orders_read, &order, sizeof order);
        if (got == (ssize_t)sizeof order) {
            obey(order);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
            // The launcher has ended: nobody orders anything any more.
            close(pipes.orders_read);
            pipes.orders_read = -1;
        }
        return;
    }
}

static void drain_child_signals()
{
    struct signalfd_siginfo information;
    while (read(keeper.child_signals, &information, sizeof information) > 0) {
    }
}

[[noreturn]] static void keep_tree(int report)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    pid_t program = fork();
    if (program == 0) {
        close(pipes.news_write);
        close(pipes.orders_read);
        keeper.plan.start_program(keeper.plan.context);
        _exit(127);
    }
    if (program < 0) {
        // Told as a start that failed; nothing of the tree runs.
        int error = errno;
        ssize_t ignored = write(report, &error, sizeof error);
        (void)ignored;
        keeper.program_reaped = true;
        keeper.program_status = 127 << 8;
    } else {
        // Both sides set the group, so that neither depends on which runs
        // first.
        setpgid(program, program);
        keeper.program = program;
        write_message(pipes.news_write, keeper_news_started, program);
    }
    close(report);

    // Nothing sent to the keeper ends it: it is no one's to signal.
    sigset_t every;
    sigfillset(&every);
    sigprocmask(SIG_SETMASK, &every, nullptr);
    sigset_t child_changed;
    sigemptyset(&child_changed);
    sigaddset(&child_changed, SIGCHLD);
    keeper.child_signals = signalfd(-1, &child_changed, SFD_NONBLOCK | SFD_CLOEXEC);
    detach();
    fcntl(pipes.orders_read, F_SETFL, O_NONBLOCK);

    bool tree_left = true;
    for (;;) {
        drain_child_signals();
        tree_left = reap_children();
        if (keeper.program_reaped && !keeper.end_told) {
            // With nothing left the folder goes before the launcher
            // returns, as when the program is run alone; otherwise the
            // caller gets the status now and the folder goes later.
            if (!tree_left) {
                keeper.folder_ended = keeper.plan.end_folder(false);
            }
            write_message(pipes.news_write, keeper_news_ended, keeper.program_status);
            close(pipes.news_write);
            pipes.news_write = -1;
            keeper.end_told = true;
        }
        if (!tree_left) {
            break;
        }
        struct pollfd watched[2] = {{keeper.child_signals, POLLIN, 0}, {pipes.orders_read, POLLIN, 0}};
        if (keeper.child_signals < 0) {
            // No signalfd: look again now and then.
            poll(watched + 1, pipes.orders_read >= 0 ? 1 : 0, 100);
        } else {
            poll(watched, pipes.orders_read >= 0 ? 2 : 1, -1);
        }
        if (pipes.orders_read >= 0) {
            read_orders();
        }
    }
    if (!keeper.folder_ended) {
        keeper.plan.end_folder(true);
    }
    _exit(0);
}

bool start_keeper(const keeper_plan& plan)
{
    int news[2];
    int orders[2];
    if (pipe2(news, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(orders, O_CLOEXEC) != 0) {
        int error = errno;
        close(news[0]);
        close(news[1]);
        errno = error;
        return false;
    }
    pipes = {news[0], news[1], orders[0], orders[1]};
    keeper.plan = plan;
    pid_t made = fork();
    if (made == 0) {
        close(pipes.news_read);
        close(pipes.orders_write);
        keep_tree(plan.start_report);
    }
    int error = errno;
    close(pipes.news_write);
    close(pipes.orders_read);
    if (made < 0) {
        close(pipes.news_read);
        close(pipes.orders_write);
        errno = error;
        return false;
    }
    fcntl(pipes.news_read, F_SETFL, O_NONBLOCK);
    return true;
}

int keeper_news_descriptor()
{
    return pipes.news_read;
}

keeper_news read_keeper_news()
{
    for (;;) {
        message news;
        ssize_t got = read(pipes.news_read, &news, sizeof news);
        if (got == (ssize_t)sizeof news) {
            return {(keeper_news_kind)news.kind, news.value};
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return {keeper_news_none, 0};
        }
        return {keeper_news_lost, 0};
    }
}

void order_signal(int number)
{
    write_message(pipes.orders_write, order_kind_signal, number);
}

void order_continue()
{
    write_message(pipes.orders_write, order_kind_continue, 0);
}
