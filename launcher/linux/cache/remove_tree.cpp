// The removal walk (remove_tree.h): getdents64 on each folder's
// descriptor, into a buffer per level on the stack.
#include "launcher/linux/cache/remove_tree.h"

#include "launcher/linux/cache/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    level_buffer_size = 2048,
    // Unpacked paths go about 2048 levels deep at most; what the program
    // put deeper stays.
    depth_limit = 2200,
};

static bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static void empty_folder(int folder, int depth);

// The entry name in folder, a folder a moment ago, emptied and removed.
// One of ours that the program made unreadable is opened up first:
// fchmodat follows a link, but the entry was a folder of ours a moment
// ago, and only the user's own processes can change this tree (the
// folder above it is theirs alone).
static void remove_folder_entry(int folder, const char* name, int depth)
{
    int below = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0 && errno == EACCES) {
        struct stat status;
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == geteuid() && fchmodat(folder, name, 0700, 0) == 0) {
            below = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (below < 0) {
        return;
    }
    struct stat status;
    if (fstat(below, &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 0700) != 0700) {
        fchmod(below, (status.st_mode & 07777) | 0700);
    }
    empty_folder(below, depth + 1);
    close(below);
    unlinkat(folder, name, AT_REMOVEDIR);
}

static void empty_folder(int folder, int depth)
{
    if (depth > depth_limit) {
        return;
    }
    alignas(8) char buffer[level_buffer_size];
    for (;;) {
        long filled = list_entries(folder, buffer, sizeof buffer);
        if (filled <= 0) {
            return;
        }
        for (long at = 0; at < filled;) {
            const listed_entry* entry = (const listed_entry*)(buffer + at);
            at += entry->length;
            if (is_dot_or_dot_dot(entry->name)) {
                continue;
            }
            if (entry->type == DT_DIR) {
                remove_folder_entry(folder, entry->name, depth);
            } else if (unlinkat(folder, entry->name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
                remove_folder_entry(folder, entry->name, depth);
            }
        }
    }
}

bool remove_cache_tree(int parent, const char* name, int folder)
{
    empty_folder(folder, 0);
    struct stat named;
    struct stat held;
    if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(folder, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return false;
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}
