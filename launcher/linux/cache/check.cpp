// The sizes check (check.h).
#include "launcher/linux/cache/check.h"

#include "launcher/linux/cache/packed_files.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

// A link or a folder where a file was is not that file.
static bool has_packed_size(int directory_fd, const char* name, const onefile::cache_file_row& row, void*)
{
    struct stat status;
    return fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
           (uint64_t)status.st_size == row.size;
}

// A link's size is its target's length: a file, or a link to elsewhere of
// another length, is caught here; the target itself is read back with the
// contents (verify.h).
static bool is_packed_link(int directory_fd, const char* name, const char* target, void*)
{
    struct stat status;
    return fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
           (uint64_t)status.st_size == strlen(target);
}

bool cache_folder_is_complete(int folder_fd)
{
    return for_each_packed_file(folder_fd, has_packed_size, nullptr) &&
           for_each_packed_link(folder_fd, is_packed_link, nullptr);
}
