// The choice of the folder the per-run folder goes in.
#include "launcher/linux/run_folder/parent.h"

#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/home_folder.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/run_folder/trusted_place.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The temporary folder last judged (empty when there was none) and the
// length of the path of the first folder on its way that failed the rule.
static char judged_temp[PATH_MAX];
static size_t failed_length;
// The temporary folder passed the rule but sits on a file system mounted
// noexec, where the program could not be started.
static bool temp_cannot_run;

// A folder whose programs the kernel refuses to start (noexec, common for
// /tmp on hardened systems) is passed over as an untrusted one is: the
// start would fail after a full unpack.
static bool runs_programs(int fd)
{
    struct statvfs status;
    return fstatvfs(fd, &status) != 0 || (status.f_flag & ST_NOEXEC) == 0;
}

// The folder fd, when programs can run there; closed otherwise.
static int usable(int fd)
{
    if (fd >= 0 && !runs_programs(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

static bool take_parent(int fd, const char* path)
{
    size_t length = strlen(path);
    if (length + 1 > sizeof launcher.parent_path) {
        abort();
    }
    launcher.parent_fd = fd;
    launcher.parent_open = true;
    memcpy(launcher.parent_path, path, length + 1);
    return true;
}

// The user's folder named by variable, when it resolves and passes.
static bool choose_named(const char* variable)
{
    static char path[PATH_MAX];
    if (!resolve_named_folder(getenv(variable), path)) {
        return false;
    }
    int fd = usable(open_trusted_place(path, false, nullptr));
    return fd >= 0 && take_parent(fd, path);
}

// <base>/<below>onefile/runs: base resolved, every folder judged from `/`
// down, those missing below base made owner-only.
static bool choose_runs_below(const char* base, const char* below)
{
    static char path[PATH_MAX + 32];
    if (!resolve_named_folder(base, path)) {
        return false;
    }
    size_t length = strlen(path);
    snprintf(path + length, sizeof path - length, "%s%sonefile/runs", length == 1 ? "" : "/", below);
    int fd = usable(open_trusted_place(path, true, nullptr));
    return fd >= 0 && take_parent(fd, path);
}

static bool choose_runs_folder()
{
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return choose_runs_below(cache, "");
    }
    const char* home = home_folder();
    return home != nullptr && choose_runs_below(home, ".cache/");
}

bool choose_unpack_parent()
{
    judged_temp[0] = 0;
    temp_cannot_run = false;
    if (resolve_named_folder(getenv("TMPDIR"), judged_temp) || resolve_named_folder("/tmp", judged_temp)) {
        int fd = open_trusted_place(judged_temp, false, &failed_length);
        if (fd >= 0 && runs_programs(fd)) {
            return take_parent(fd, judged_temp);
        }
        if (fd >= 0) {
            close(fd);
            temp_cannot_run = true;
        }
    } else {
        judged_temp[0] = 0;
    }
    return choose_named("XDG_RUNTIME_DIR") || choose_runs_folder();
}

void fatal_no_unpack_parent()
{
    if (judged_temp[0] == 0) {
        static char path[path_capacity];
        snprintf(path, sizeof path, "/tmp/%s", launcher.folder_name);
        fatal_open_error(path);
    }
    if (temp_cannot_run) {
        fatal_line("the temporary folder '%s' is on a file system mounted noexec, where programs can't run; "
                   "set TMPDIR to a folder of your own",
                   judged_temp);
    }
    if (failed_length >= strlen(judged_temp)) {
        fatal_line("the temporary folder '%s' can't be trusted (another user may rename what is in it); "
                   "set TMPDIR to a folder of your own",
                   judged_temp);
    }
    fatal_line("the temporary folder '%s' can't be trusted (another user may rename what is in '%.*s'); "
               "set TMPDIR to a folder of your own",
               judged_temp, (int)failed_length, judged_temp);
}
