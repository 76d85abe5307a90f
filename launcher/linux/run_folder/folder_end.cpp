// Removing the per-run folder at the end of a run, or leaving a waiter.
#include "launcher/linux/run_folder/folder_end.h"

#include "launcher/linux/base/state.h"
#include "launcher/linux/tree_walk/remove_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

enum {
    // After the group was killed: how long its processes get to be gone.
    killed_group_wait_ms = 1000,
    poll_step_ms = 10,
};

static void remove_folder()
{
    remove_folder_tree(launcher.parent_fd, launcher.folder_name, launcher.folder_fd);
}

static void leave_waiter()
{
    pid_t waiter = fork();
    if (waiter != 0) {
        return;
    }
    // Detached: nobody's terminal, nobody's pipes, no signal of the
    // caller's group; the launcher's blocked signals unblocked again.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    while (flock(launcher.folder_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            _exit(0);
        }
    }
    remove_folder();
    _exit(0);
}

void end_run_folder(bool interrupted)
{
    if (!launcher.folder_made) {
        return;
    }
    close(launcher.hold_fd);
    int waited = 0;
    while (flock(launcher.folder_fd, LOCK_EX | LOCK_NB) != 0) {
        if (!interrupted || waited >= killed_group_wait_ms) {
            leave_waiter();
            return;
        }
        struct timespec step = {0, poll_step_ms * 1000000L};
        nanosleep(&step, nullptr);
        waited += poll_step_ms;
    }
    remove_folder();
}
