// Walking down to the product folder (trust.h).
#include "launcher/linux/cache/trust.h"

#include "launcher/linux/base/folder_walk.h"

#include <errno.h>
#include <fcntl.h>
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

// The rule of trust.h for one folder of the walk: one that only the user
// or root can change, or root's sticky folder on the way to one of the
// user's own.
static bool may_pass(const struct stat& folder, const struct stat* above, bool last)
{
    if (above != nullptr && !is_trusted_folder(*above) && folder.st_uid != geteuid()) {
        return false;
    }
    return is_trusted_folder(folder) || (!last && is_root_sticky_folder(folder));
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
    *product_fd = walk_folders(folder, place.below, true, may_pass, nullptr);
    return *product_fd >= 0;
}
