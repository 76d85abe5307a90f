// The --cache sequence (folder.h): find or make the cache folder, hold it,
// and tidy the product folder after the run.
#include "launcher/linux/base/errors.h"
#include "launcher/linux/cache/folder.h"

#include "launcher/linux/cache/boot.h"
#include "launcher/linux/cache/check.h"
#include "launcher/linux/cache/leftovers.h"
#include "launcher/linux/cache/place.h"
#include "launcher/linux/cache/record.h"
#include "launcher/linux/tree_walk/remove_tree.h"
#include "launcher/linux/cache/settings.h"
#include "launcher/linux/cache/trust.h"
#include "launcher/linux/cache/verify.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static cache_place place;

static void close_descriptor(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

static bool join_path(char* out, const char* folder, const char* name)
{
    const char* between = strcmp(folder, "/") == 0 ? "" : "/";
    int length = snprintf(out, cache_path_capacity, "%s%s%s", folder, between, name);
    return length > 0 && length < cache_path_capacity;
}

// Points the run at the folder name in the product folder.
static void run_from(cache_run* run, const char* name)
{
    // Both fit: open_cache checked the longest name first (fits_paths).
    if (!join_path(run->folder_path, place.product_path, name) ||
        !join_path(run->program_path, run->folder_path, cache_settings.program_name)) {
        abort();
    }
}

// Whether the program's path fits for every folder name the run may take
// (the digest, a staging name).
static bool fits_paths()
{
    return strlen(place.product_path) + 1 + cache_name_capacity + 1 + strlen(cache_settings.program_name) <
           cache_path_capacity;
}

// With the product lock: the published folder is ours, private, complete
// for this content and, in a boot other than the one its record names,
// every file reads back as packed. It is then held and the run points at
// it; otherwise nothing stays open.
static bool take_published_folder(cache_run* run)
{
    int hold = hold_folder(run->product_fd, cache_settings.digest_text);
    if (hold < 0) {
        return false;
    }
    uint64_t recorded;
    bool good = read_completion_record(hold, &recorded) && cache_folder_is_complete(hold);
    if (good) {
        uint64_t boot = current_boot_identity();
        if (!is_same_boot(recorded, boot)) {
            good = cache_folder_contents_match(hold);
            if (good && boot != 0) {
                record_boot(hold, boot);
            }
        }
    }
    int folder = good ? fcntl(hold, F_DUPFD_CLOEXEC, 0) : -1;
    if (folder < 0) {
        close(hold);
        return false;
    }
    mark_folder_used(hold);
    run->hold_fd = hold;
    run->folder_fd = folder;
    run_from(run, cache_settings.digest_text);
    return true;
}

static bool name_exists(int folder, const char* name)
{
    struct stat status;
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// With the product lock: a new private staging folder, held at once, so
// that no other start takes it for a leftover.
static bool make_staging_folder(cache_run* run)
{
    if (!make_staging_name(cache_settings.digest_text, run->staging_name, sizeof run->staging_name) ||
        mkdirat(run->product_fd, run->staging_name, 0700) != 0) {
        return false;
    }
    int hold = openat(run->product_fd, run->staging_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat status;
    // The umask may have taken bits of 0700: set again, then judged.
    bool good = hold >= 0 && fchmod(hold, 0700) == 0 && fstat(hold, &status) == 0 && is_private_folder(status) &&
                flock(hold, LOCK_SH | LOCK_NB) == 0;
    int folder = good ? fcntl(hold, F_DUPFD_CLOEXEC, 0) : -1;
    if (folder >= 0) {
        run->hold_fd = hold;
        run->folder_fd = folder;
        return true;
    }
    if (hold >= 0) {
        close(hold);
    }
    unlinkat(run->product_fd, run->staging_name, AT_REMOVEDIR);
    return false;
}

// The staging folder of an interrupted unpack: this start's own, held by
// nobody else (no program was started from it), removed now.
static void discard_staging_folder(cache_run* run)
{
    if (flock(run->hold_fd, LOCK_EX | LOCK_NB) == 0) {
        remove_folder_tree(run->product_fd, run->staging_name, run->folder_fd);
    }
    close_descriptor(&run->folder_fd);
    close_descriptor(&run->hold_fd);
    close_descriptor(&run->product_fd);
}

// With the product lock: renames the held staging folder to the digest.
// The program is then started by that name, so the name must lead to the
// very folder held.
static bool rename_into_place(cache_run* run)
{
    if (!rename_in_product(run->product_fd, run->staging_name, cache_settings.digest_text)) {
        return false;
    }
    struct stat named;
    struct stat held;
    if (fstatat(run->product_fd, cache_settings.digest_text, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(run->hold_fd, &held) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        // Only the user or root can change the product folder's entries;
        // whatever they did, the folder held is no longer at a name known
        // to this start, and no name that may not be it is run.
        fatal_error("Error, the cache folder changed while it was published.");
    }
    run_from(run, cache_settings.digest_text);
    return true;
}

// Publishes the complete staging folder, or, when another start published
// this content first, runs from theirs. False: this start runs from its
// staging folder, unpublished.
static bool publish(cache_run* run)
{
    int lock = -1;
    if (!lock_product(run->product_fd, &lock)) {
        return false;
    }
    bool published = rename_into_place(run);
    if (!published && (errno == EEXIST || errno == ENOTEMPTY)) {
        int own_hold = run->hold_fd;
        int own_folder = run->folder_fd;
        run->hold_fd = -1;
        run->folder_fd = -1;
        if (take_published_folder(run)) {
            // Theirs is used; this staging folder, no longer held, is
            // retired now and deleted at the end.
            close(own_folder);
            close(own_hold);
            published = true;
        } else {
            run->hold_fd = own_hold;
            run->folder_fd = own_folder;
            // Theirs is damaged: moved aside when nobody holds it and it
            // is ours, and this one goes in its place.
            bool held;
            int claimed = claim_folder(run->product_fd, cache_settings.digest_text, &held);
            published = claimed >= 0 && retire_claimed_folder(run->product_fd, cache_settings.digest_text) &&
                        rename_into_place(run);
            if (claimed >= 0) {
                close(claimed);
            }
        }
    }
    if (published) {
        retire_unused_folders(run->product_fd, cache_settings.digest_text);
    }
    unlock_product(&lock);
    return published;
}

cache_outcome open_cache(const unsigned char* settings, uint64_t length, const char* package_path,
                         cache_unpack_function unpack_into, void* context, cache_run* run)
{
    run->folder_path[0] = 0;
    run->program_path[0] = 0;
    run->folder_fd = -1;
    run->hold_fd = -1;
    run->product_fd = -1;
    run->unpublished = false;
    run->staging_name[0] = 0;
    int lock = -1;
    if (!load_cache_settings(settings, length) ||
        !resolve_cache_place(cache_settings.folder_template, cache_settings.digest_text, package_path, &place) ||
        !fits_paths() || !open_trusted_product(place, &run->product_fd) || !lock_product(run->product_fd, &lock)) {
        // A template this system cannot follow, a folder on the way that
        // others may change, a lock that stays taken: the per-run folder.
        close_descriptor(&run->product_fd);
        return cache_not_used;
    }
    bool ready = take_published_folder(run);
    if (!ready && name_exists(run->product_fd, cache_settings.digest_text)) {
        // Damaged, incomplete or not private: moved aside and unpacked
        // afresh, unless a running copy still holds it or it is not ours
        // to move; this start then runs from a staging folder of its own
        // and removes it at the end.
        bool held;
        int claimed = claim_folder(run->product_fd, cache_settings.digest_text, &held);
        if (claimed < 0 || !retire_claimed_folder(run->product_fd, cache_settings.digest_text)) {
            run->unpublished = true;
        }
        if (claimed >= 0) {
            close(claimed);
        }
    }
    // At every start, so that a product keeps the two versions used last
    // (two versions started in turn both stay unpacked), and older ones go
    // once their copies have ended.
    retire_unused_folders(run->product_fd, cache_settings.digest_text);
    if (ready) {
        unlock_product(&lock);
        return cache_ready;
    }
    bool staged = make_staging_folder(run);
    unlock_product(&lock);
    if (!staged) {
        close_descriptor(&run->product_fd);
        return cache_not_used;
    }

    // Named for the unpack's messages; the published name replaces it.
    run_from(run, run->staging_name);
    if (!unpack_into(run->folder_fd, context)) {
        discard_staging_folder(run);
        return cache_failed;
    }
    // The files' data reach the disk before the rename that publishes them
    // (one syncfs for what may be thousands of files); the record is
    // written last, so a folder without it was never complete.
    bool complete = write_completion_record(run->folder_fd, current_boot_identity()) && syncfs(run->folder_fd) == 0;
    if (!complete || run->unpublished || !publish(run)) {
        run->unpublished = true;
        run_from(run, run->staging_name);
    }
    return cache_ready;
}

void close_cache(cache_run* run)
{
    if (run->product_fd < 0) {
        return;
    }
    // This start's own folder counts as unused from here on (the program
    // may still hold it, if it left something running).
    close_descriptor(&run->folder_fd);
    close_descriptor(&run->hold_fd);
    int lock = -1;
    if (lock_product(run->product_fd, &lock)) {
        retire_unused_folders(run->product_fd, cache_settings.digest_text);
        unlock_product(&lock);
    }
    remove_retired_folders(run->product_fd);
    close_descriptor(&run->product_fd);
}
