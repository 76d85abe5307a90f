// Making the per-run folder: name, folder, checks, hold, mark.
#include "launcher/linux/run_folder/run_folder.h"

#include "format/run_names.h"
#include "launcher/linux/base/clock.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/run_folder/parent.h"
#include "launcher/linux/base/state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static bool write_mark(int folder)
{
    int mark = openat(folder, onefile::run_mark_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0) {
        return false;
    }
    bool written = write(mark, onefile::run_mark_content, onefile::run_mark_size) == (ssize_t)onefile::run_mark_size;
    close(mark);
    return written;
}

void make_run_folder()
{
    onefile::make_run_folder_name(launcher.folder_name, (uint32_t)getpid(), filetime_now());
    if (!choose_unpack_parent()) {
        fatal_no_unpack_parent();
    }
    int length = snprintf(launcher.folder_path, sizeof launcher.folder_path, "%s%s%s", launcher.parent_path,
                          strcmp(launcher.parent_path, "/") == 0 ? "" : "/", launcher.folder_name);
    if (length < 0 || (size_t)length >= sizeof launcher.folder_path) {
        abort();
    }
    if (mkdirat(launcher.parent_fd, launcher.folder_name, 0700) != 0) {
        if (errno == EEXIST) {
            fatal_line("target directory '%s' already exists; refusing to unpack into it", launcher.folder_path);
        }
        fatal_open_error(launcher.folder_path);
    }
    // The folder made a moment ago, unless someone put another thing at its
    // name: only a real folder of ours goes on, and only that one is ours
    // to remove should the start fail.
    int folder = openat(launcher.parent_fd, launcher.folder_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folder < 0 || fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        fatal_open_error(launcher.folder_path);
    }
    launcher.folder_fd = folder;
    launcher.hold_fd = -1;
    launcher.folder_made = true;
    // The umask may have taken bits of 0700: set again, then checked.
    if (fchmod(folder, 0700) != 0 || fstat(folder, &status) != 0 || (status.st_mode & 07777) != 0700) {
        fatal_open_error(launcher.folder_path);
    }
    int hold = openat(folder, ".", O_RDONLY | O_DIRECTORY);
    if (hold < 0 || flock(hold, LOCK_SH) != 0 || !write_mark(folder)) {
        fatal_open_error(launcher.folder_path);
    }
    launcher.hold_fd = hold;
}
