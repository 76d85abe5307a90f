// Walking down to the product folder (trust.h).
#include "launcher/linux/cache/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_trusted_folder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && (status.st_uid == geteuid() || status.st_uid == 0) &&
           (status.st_mode & 022) == 0;
}

bool is_private_folder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 07777) == 0700;
}

static bool is_root_sticky_folder(const struct stat& status)
{
    return S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & S_ISVTX) != 0;
}

// The folder name in parent, made (owner-only) when missing, opened
// without following a link.
static int open_or_make(int parent, const char* name)
{
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0 || errno != ENOENT) {
        return folder;
    }
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The umask may have taken bits of 0700; the folder is judged below
    // whether this start made it or another one did a moment before.
    struct stat status;
    if (folder >= 0 && fstat(folder, &status) == 0 && status.st_uid == geteuid() &&
        (status.st_mode & 07777) != 0700 && (status.st_mode & 077) == 0) {
        fchmod(folder, 0700);
    }
    return folder;
}

bool open_trusted_product(const cache_place& place, int* product_fd)
{
    *product_fd = -1;
    int folder = open(place.root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == ENOENT && mkdir(place.root, 0700) == 0) {
        folder = open(place.root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder < 0) {
        return false;
    }
    // Whether the folder just opened may only be passed through to one of
    // the user's own.
    bool next_must_be_ours = false;
    static char name[cache_path_capacity];
    const char* at = place.below;
    for (;;) {
        struct stat status;
        if (fstat(folder, &status) != 0) {
            break;
        }
        bool last = *at == 0;
        if (next_must_be_ours && status.st_uid != geteuid()) {
            break;
        }
        next_must_be_ours = false;
        if (!is_trusted_folder(status)) {
            if (last || !is_root_sticky_folder(status)) {
                break;
            }
            next_must_be_ours = true;
        }
        if (last) {
            *product_fd = folder;
            return true;
        }
        const char* end = strchr(at, '/');
        size_t size = end != nullptr ? (size_t)(end - at) : strlen(at);
        memcpy(name, at, size);
        name[size] = 0;
        at += end != nullptr ? size + 1 : size;
        int below = open_or_make(folder, name);
        close(folder);
        folder = below;
        if (folder < 0) {
            return false;
        }
    }
    close(folder);
    return false;
}
