// The choice of the folder the per-run folder goes in.
#include "launcher/linux/run_folder/parent.h"

#include "launcher/linux/base/state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_trusted_place(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    bool owner_trusted = status.st_uid == geteuid() || status.st_uid == 0;
    bool others_cannot_rename = (status.st_mode & S_ISVTX) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return owner_trusted && others_cannot_rename;
}

// A folder the user names (an environment variable): links on the way to
// it are followed, as the user meant them.
static int open_named_folder(const char* path)
{
    if (path == nullptr || path[0] != '/' || strlen(path) + 1 > path_capacity) {
        return -1;
    }
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

static bool take_parent(int fd, const char* path)
{
    launcher.parent_fd = fd;
    launcher.parent_open = true;
    size_t length = strlen(path);
    // "/" alone stays "/"; any other path loses a trailing '/'.
    while (length > 1 && path[length - 1] == '/') {
        length--;
    }
    memcpy(launcher.parent_path, path, length);
    launcher.parent_path[length] = 0;
    return true;
}

// name inside the folder open as fd: made owner-only when missing, opened
// without following a link, and trusted; else -1. fd is closed either way.
static int open_private_below(int fd, const char* name)
{
    if (mkdirat(fd, name, 0700) != 0 && errno != EEXIST) {
        close(fd);
        return -1;
    }
    int below = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    if (below >= 0 && !is_trusted_place(below)) {
        close(below);
        return -1;
    }
    return below;
}

static bool choose_runs_folder()
{
    static char path[path_capacity];
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    int fd = -1;
    if (cache != nullptr && cache[0] == '/' && strlen(cache) + 20 < path_capacity) {
        strcpy(path, cache);
        fd = open_named_folder(path);
    } else if (home != nullptr && home[0] == '/' && strlen(home) + 30 < path_capacity) {
        strcpy(path, home);
        int home_fd = open_named_folder(path);
        if (home_fd >= 0) {
            strcat(path, "/.cache");
            fd = open_private_below(home_fd, ".cache");
        }
    }
    if (fd < 0 || !is_trusted_place(fd)) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    fd = open_private_below(fd, "onefile");
    if (fd < 0) {
        return false;
    }
    fd = open_private_below(fd, "runs");
    if (fd < 0) {
        return false;
    }
    strcat(path, "/onefile/runs");
    return take_parent(fd, path);
}

bool choose_unpack_parent()
{
    const char* temp = getenv("TMPDIR");
    int temp_fd = open_named_folder(temp);
    if (temp_fd < 0) {
        temp = "/tmp";
        temp_fd = open_named_folder(temp);
    }
    if (temp_fd >= 0 && is_trusted_place(temp_fd)) {
        return take_parent(temp_fd, temp);
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int runtime_fd = open_named_folder(runtime);
    if (runtime_fd >= 0) {
        if (is_trusted_place(runtime_fd)) {
            if (temp_fd >= 0) {
                close(temp_fd);
            }
            return take_parent(runtime_fd, runtime);
        }
        close(runtime_fd);
    }
    if (choose_runs_folder()) {
        if (temp_fd >= 0) {
            close(temp_fd);
        }
        return true;
    }
    if (temp_fd >= 0) {
        return take_parent(temp_fd, temp);
    }
    return false;
}
