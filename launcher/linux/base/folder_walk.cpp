// Walking down folder by folder (folder_walk.h).
#include "launcher/linux/base/folder_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

int open_folder_below(int parent, const char* name, bool make)
{
    // O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder at name fail here instead of being
    // followed.
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing folder with make goes on; any other failure returns -1 with errno as openat
    // left it.
    if (folder >= 0 || errno != ENOENT || !make) {
        return folder;
    }
    // EEXIST counts as success: another start may have made the folder meanwhile; it is opened
    // again and judged like any other.
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The umask may have taken bits of 0700; the folder is judged by the
    // walk whether this start made it or another one did a moment before.
    struct stat status;
    // The mode is restored only for a folder this user owns with every group and other bit clear,
    // such as 0500 from a umask of 0200.
    if (folder >= 0 && fstat(folder, &status) == 0 && status.st_uid == geteuid() &&
        (status.st_mode & 07777) != 0700 && (status.st_mode & 077) == 0) {
        fchmod(folder, 0700);
    }
    return folder;
}

int walk_folders(int start, const char* below, bool make, folder_rule rule, const char** stopped)
{
    int folder = start;
    struct stat above;
    struct stat status;
    bool first = true;
    const char* at = below;
    const char* end_of_name = below;
    for (;;) {
        // Leading and repeated slashes are skipped, so "a//b/" walks a, then b, and ends there.
        while (*at == '/') {
            at++;
        }
        bool last = *at == 0;
        if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) ||
            !rule(status, first ? nullptr : &above, last)) {
            break;
        }
        if (last) {
            return folder;
        }
        const char* end = strchr(at, '/');
        size_t size = end != nullptr ? (size_t)(end - at) : strlen(at);
        static char name[NAME_MAX + 1];
        end_of_name = at + size;
        // A name longer than NAME_MAX fails the walk instead of being cut.
        if (size > NAME_MAX) {
            break;
        }
        memcpy(name, at, size);
        name[size] = 0;
        at += size;
        int next = open_folder_below(folder, name, make);
        // The folder left behind is closed even when it is start, which is why start counts as
        // taken.
        close(folder);
        folder = next;
        if (folder < 0) {
            if (stopped != nullptr) {
                *stopped = end_of_name;
            }
            return -1;
        }
        above = status;
        first = false;
    }
    close(folder);
    if (stopped != nullptr) {
        *stopped = end_of_name;
    }
    return -1;
}
