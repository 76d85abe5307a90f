// Holds, claims, the product lock, and retiring and deleting what other
// starts left (leftovers.h).
#include "launcher/linux/cache/leftovers.h"

#include "launcher/common/cache_names.h"
#include "launcher/linux/tree_walk/listing.h"
#include "launcher/linux/tree_walk/remove_tree.h"
#include "launcher/linux/cache/settings.h"
#include "launcher/linux/cache/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

enum {
    lock_wait_ms = 10000,
    lock_retry_ms = 5,
    listing_buffer_size = 4096,
};

static const char lock_file_name[] = "onefile-cache.lock";

static void pause_ms(long milliseconds)
{
    struct timespec pause = {0, milliseconds * 1000000L};
    nanosleep(&pause, nullptr);
}

bool lock_product(int product_fd, int* lock_fd)
{
    // Read access is all flock needs, and lets a start use a lock file
    // that root's start of the same product made.
    int lock = openat(product_fd, lock_file_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                      0600);
    struct stat status;
    if (lock < 0 || fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_uid != geteuid() && status.st_uid != 0)) {
        if (lock >= 0) {
            close(lock);
        }
        return false;
    }
    for (long waited = 0; waited < lock_wait_ms; waited += lock_retry_ms) {
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            *lock_fd = lock;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        pause_ms(lock_retry_ms);
    }
    close(lock);
    return false;
}

void unlock_product(int* lock_fd)
{
    if (*lock_fd >= 0) {
        close(*lock_fd);
        *lock_fd = -1;
    }
}

int hold_folder(int product_fd, const char* name)
{
    int folder = openat(product_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat status;
    if (folder >= 0 && fstat(folder, &status) == 0 && is_private_folder(status) &&
        flock(folder, LOCK_SH | LOCK_NB) == 0) {
        return folder;
    }
    if (folder >= 0) {
        close(folder);
    }
    return -1;
}

int claim_folder(int product_fd, const char* name, bool* held)
{
    *held = false;
    int folder = openat(product_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    // Another user's folder (root may have put one of theirs here) is
    // neither moved nor deleted.
    struct stat status;
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        close(folder);
        return -1;
    }
    if (flock(folder, LOCK_EX | LOCK_NB) != 0) {
        *held = errno == EWOULDBLOCK;
        close(folder);
        return -1;
    }
    return folder;
}

// "-<PID>-<TIME>", TIME the moment of the first call in this process (100
// ns units since 1601, as the Windows launcher's names carry; Windows takes
// the process's creation time).
static const char* owner_tag()
{
    // "-" and at most 10 and 20 digits.
    static char tag[40];
    static pid_t tagged;
    if (tagged != getpid()) {
        tagged = getpid();
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t ticks = ((uint64_t)now.tv_sec + 11644473600ull) * 10000000ull + (uint64_t)now.tv_nsec / 100;
        onefile::write_owner_tag(tag, sizeof tag, (uint64_t)(unsigned)tagged, ticks);
    }
    return tag;
}

bool make_staging_name(const char* digest_text, char* name, size_t capacity)
{
    return onefile::write_staging_name(name, capacity, digest_text, owner_tag());
}

bool rename_in_product(int product_fd, const char* from, const char* to)
{
    if (syscall(SYS_renameat2, product_fd, from, product_fd, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
    // A kernel or file system without RENAME_NOREPLACE: every rename in
    // the product folder happens under the product lock, so nothing comes
    // at to between the look and the rename.
    struct stat status;
    if (fstatat(product_fd, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(product_fd, from, product_fd, to) == 0;
}

bool retire_claimed_folder(int product_fd, const char* name)
{
    static unsigned retired_count;
    char retired[cache_name_capacity];
    for (int attempt = 0; attempt < 4; attempt++) {
        if (!onefile::write_retired_name(retired, sizeof retired, name, owner_tag(), retired_count++)) {
            return false;
        }
        if (rename_in_product(product_fd, name, retired)) {
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            return false;
        }
    }
    return false;
}

// Calls visit(product_fd, name) for each entry of the product folder
// that starts with a digest (visit may rename entries as it goes).
template <typename Visit> static void for_each_digest_entry(int product_fd, Visit visit)
{
    int listing = openat(product_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    alignas(8) char buffer[listing_buffer_size];
    for (;;) {
        long filled = list_entries(listing, buffer, sizeof buffer);
        if (filled <= 0) {
            break;
        }
        for (long at = 0; at < filled;) {
            const directory_entry* entry = (const directory_entry*)(buffer + at);
            at += entry->length;
            if ((entry->type == entry_type_folder || entry->type == entry_type_unknown) &&
                onefile::starts_with_digest(entry->name)) {
                visit(entry->name);
            }
        }
    }
    close(listing);
}

void mark_folder_used(int folder_fd)
{
    // The folder's own modification time, set through its descriptor (no
    // name, so no link, is followed). Files the program adds at the top of
    // its folder move it as well, which is a use too.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    futimens(folder_fd, times);
}

// When the published folder name in the product folder was last used, in
// nanoseconds since 1970; 0 (the oldest) when that is not known or the
// folder is not the user's (never retired then anyway).
static uint64_t folder_last_use(int product_fd, const char* name)
{
    struct stat status;
    if (fstatat(product_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || status.st_mtim.tv_sec < 0) {
        return 0;
    }
    return (uint64_t)status.st_mtim.tv_sec * 1000000000ull + (uint64_t)status.st_mtim.tv_nsec;
}

void retire_unused_folders(int product_fd, const char* digest_text)
{
    onefile::kept_versions<char> kept = {};
    for_each_digest_entry(product_fd, [&](const char* name) {
        if (onefile::is_other_version(name, digest_text)) {
            onefile::consider_version(&kept, name, folder_last_use(product_fd, name));
        }
    });
    for_each_digest_entry(product_fd, [&](const char* name) {
        // Unlike Windows, a staging folder of this content is retired like
        // any other: a start here never publishes another start's folder.
        onefile::cache_leftover_action action = onefile::cache_leftover_action_for(name, digest_text, kept);
        if (action != onefile::retire_folder_now && action != onefile::retire_current_staging) {
            return;
        }
        bool held;
        int claimed = claim_folder(product_fd, name, &held);
        if (claimed >= 0) {
            retire_claimed_folder(product_fd, name);
            close(claimed);
        }
    });
}

void remove_retired_folders(int product_fd)
{
    for_each_digest_entry(product_fd, [&](const char* name) {
        // Any content's retired folder goes: no digest to tell apart.
        if (onefile::cache_leftover_action_for<char>(name, nullptr) != onefile::remove_retired_folder) {
            return;
        }
        bool held;
        int claimed = claim_folder(product_fd, name, &held);
        if (claimed >= 0) {
            remove_folder_tree(product_fd, name, claimed);
            close(claimed);
        }
    });
}
