// The sweep: the parent folder's entries judged one by one, by descriptor.
#include "launcher/linux/sweep/sweep.h"

#include "format/run_names.h"
#include "launcher/common/sweep_rules.h"
#include "launcher/linux/base/clock.h"
#include "launcher/linux/tree_walk/listing.h"
#include "launcher/linux/tree_walk/remove_tree.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    listing_size = 16384,
    // Folders removed, and entries looked at, per start at most.
    removal_budget = 16,
    entry_budget = 100000,
};

// A plain file of the user's with one link, named as the mark, directly in
// folder, holding exactly the mark's bytes. One byte more is read: a longer
// file is no mark.
static bool carries_mark(int folder)
{
    int mark = openat(folder, onefile::run_mark_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0) {
        return false;
    }
    struct stat status;
    char content[onefile::mark_read_capacity];
    size_t filled = 0;
    bool plain = fstat(mark, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                 status.st_nlink == 1;
    while (plain && filled < sizeof content) {
        ssize_t got = read(mark, content + filled, sizeof content - filled);
        if (got <= 0) {
            break;
        }
        filled += (size_t)got;
    }
    close(mark);
    return plain && onefile::is_run_mark_content(content, filled);
}

// Returns true when the folder was removed.
static bool sweep_run_folder(int parent, const char* name)
{
    struct stat named;
    if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_uid != geteuid()) {
        return false;
    }
    int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    struct stat held;
    bool removed = false;
    if (fstat(folder, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        held.st_uid == geteuid() && carries_mark(folder) && flock(folder, LOCK_EX | LOCK_NB) == 0) {
        removed = remove_folder_tree(parent, name, folder);
    }
    close(folder);
    return removed;
}

void sweep_run_folders(int parent)
{
    // A descriptor of its own, so that the listing's position is the
    // sweep's alone.
    int listing = openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    uint64_t now = filetime_now();
    int removals = removal_budget;
    long entries = entry_budget;
    alignas(8) static char buffer[listing_size];
    for (;;) {
        long filled = list_entries(listing, buffer, sizeof buffer);
        if (filled <= 0) {
            break;
        }
        for (long at = 0; at < filled; ) {
            const directory_entry* entry = (const directory_entry*)(buffer + at);
            at += entry->length;
            if (--entries < 0 || removals <= 0) {
                close(listing);
                return;
            }
            uint32_t process_id = 0;
            uint64_t time = 0;
            if (onefile::parse_run_name(entry->name, strlen(entry->name), &process_id, &time) !=
                    onefile::run_folder_name ||
                !onefile::is_past_sweep_grace(time, now)) {
                continue;
            }
            // What the listing shows as a link or a file is passed over at
            // once; a folder is judged again through its descriptor.
            if (entry->type != entry_type_folder && entry->type != entry_type_unknown) {
                continue;
            }
            if (sweep_run_folder(listing, entry->name)) {
                removals--;
            }
        }
    }
    close(listing);
}
