// Judging the per-run folder's parent from `/` down (trusted_place.h).
#include "launcher/linux/run_folder/trusted_place.h"

#include "launcher/linux/base/folder_walk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

bool is_trusted_place(const struct stat& status)
{
    bool owner_trusted = status.st_uid == geteuid() || status.st_uid == 0;
    bool others_cannot_rename = (status.st_mode & S_ISVTX) != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return S_ISDIR(status.st_mode) && owner_trusted && others_cannot_rename;
}

bool resolve_named_folder(const char* name, char resolved[PATH_MAX])
{
    struct stat status;
    return name != nullptr && name[0] == '/' && realpath(name, resolved) != nullptr &&
           stat(resolved, &status) == 0 && S_ISDIR(status.st_mode);
}

static bool may_pass(const struct stat& folder, const struct stat*, bool)
{
    return is_trusted_place(folder);
}

int open_trusted_place(const char* resolved, bool make, size_t* failed_length)
{
    const char* stopped = resolved;
    int folder = -1;
    if (resolved[0] == '/') {
        int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root >= 0) {
            folder = walk_folders(root, resolved + 1, make, may_pass, &stopped);
        }
    }
    if (folder < 0 && failed_length != nullptr) {
        // The root itself is "/"; any other folder is named up to the end
        // of its name.
        *failed_length = stopped <= resolved + 1 ? 1 : (size_t)(stopped - resolved);
    }
    return folder;
}
