// The removal walk: getdents64 on each folder's descriptor, unlinkat below.
#include "launcher/linux/tree_walk/remove_tree.h"

#include "format/run_names.h"
#include "launcher/common/sweep_rules.h"
#include "launcher/linux/tree_walk/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    // Each level lists into a buffer of its own on the stack, so that the
    // walk goes on where it was after a level below returns.
    level_buffer_size = 2048,
    // Unpacked paths go at most about 2048 levels deep; the program may go
    // deeper, and what lies below this stays.
    depth_limit = 2200,
};

static bool is_dot_or_dot_dot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

static void remove_below(int folder, int depth);

// The folder name in folder, emptied and removed. A folder of ours that we
// may not list or write (the program made it so) is made ours again
// first; fchmodat follows a link, but the entry was a folder a moment ago
// and only the launcher and its program can change this tree.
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
    remove_below(below, depth + 1);
    close(below);
    unlinkat(folder, name, AT_REMOVEDIR);
}

// Removes what it can in folder, all but the mark at depth 0.
static void remove_below(int folder, int depth)
{
    if (depth > depth_limit) {
        return;
    }
    alignas(8) char buffer[level_buffer_size];
    for (;;) {
        long filled = list_entries(folder, buffer, sizeof buffer);
        if (filled <= 0) {
            break;
        }
        for (long at = 0; at < filled;) {
            const directory_entry* entry = (const directory_entry*)(buffer + at);
            at += entry->length;
            const char* name = entry->name;
            if (is_dot_or_dot_dot(name) ||
                onefile::walk_keeps_for_last((size_t)depth, onefile::is_run_mark_name(name, strlen(name)))) {
                continue;
            }
            if (entry->type == entry_type_folder) {
                remove_folder_entry(folder, name, depth);
            } else if (unlinkat(folder, name, 0) != 0 && (errno == EISDIR || errno == EPERM)) {
                // A folder the listing did not say was one.
                remove_folder_entry(folder, name, depth);
            }
        }
    }
}

bool remove_folder_tree(int parent, const char* name, int folder)
{
    remove_below(folder, 0);
    unlinkat(folder, onefile::run_mark_name, 0);
    // Removed by name: only when the name still leads to the folder emptied
    // (rmdir takes nothing but an empty folder in any case).
    struct stat named;
    struct stat held;
    if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(folder, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return false;
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}
