#include "launcher/windows/cache/folder.h"

#include "launcher/common/cache_names.h"
#include "launcher/windows/cache/boot.h"
#include "launcher/windows/cache/check.h"
#include "launcher/windows/cache/leftovers.h"
#include "launcher/windows/cache/settings.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/cache/verify.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/system/templates.h"

#include <windows.h>

#include <string.h>
#include <wchar.h>

enum {
    lock_wait_ms = 10000,
    lock_retry_ms = 5,
    // Before the program starts, publishing is tried a few times only: the
    // program does not wait for a virus scanner. After it ends, for longer.
    first_rename_attempts = 5,
    first_rename_pause_ms = 20,
    late_rename_wait_ms = 3000,
    late_rename_pause_ms = 100,
};

// Written last into a complete folder; a copy running from the folder
// holds it open (read sharing only) until it ends.
static const wchar_t completion_record_name[] = L"" ONEFILE_COMPLETION_RECORD_NAME;
static const wchar_t lock_file_name[] = L"onefile-cache.lock";

// Where this start stands with its cache folder (staging, kept for
// publishing after the program, published...) is launcher_state's
// target_life (folder_life.h), which the clean-up reads too.
struct cache_folder_record {
    wchar_t published[path_capacity];
    wchar_t product[path_capacity];
    wchar_t root[path_capacity];
    wchar_t staging[path_capacity];
    wchar_t staging_name[path_capacity];
    wchar_t owner_tag[owner_tag_capacity];
    wchar_t scratch[path_capacity];
    HANDLE product_folder;
    HANDLE lock;
    HANDLE record;
    // The hold on the published folder this start runs from (leftovers.h).
    // The one on its staging folder is launcher_state.target_hold, which
    // the clean-up closes before it removes the folder.
    HANDLE published_hold;
    // An elevated start asks for a label on the folders it runs from, once
    // a probe on the lock file showed the volume keeps labels.
    bool labels_probed;
    bool labels_required;
};

static cache_folder_record cache_folder;

static const wchar_t* path_in(const wchar_t* folder, const wchar_t* name)
{
    return join_folder_path(cache_folder.scratch, folder, name);
}

static void close_handle(HANDLE* handle)
{
    if (*handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
}

// An elevated start has just labelled the lock file (make_handle_private):
// where the label reads back, the volume keeps labels, and a folder it
// runs from must carry one (High or above, no write up), or the user's
// processes that are not elevated may have changed its files. Where it
// does not (Wine keeps none; a file system that stores no label cannot be
// protected by one) only the owner and DACL rules hold. A label that
// cannot even be read leaves the cache unused.
static bool probe_labels()
{
    if (cache_folder.labels_probed || current_integrity_label() == NULL) {
        return true;
    }
    bool kept;
    bool probed = probe_label_kept(cache_folder.lock, &kept);
    // The lock file is every start's, elevated or not: a High label would
    // keep the others from taking it, and so from the cache.
    lower_label_to_medium(cache_folder.lock);
    if (!probed) {
        return false;
    }
    cache_folder.labels_probed = true;
    cache_folder.labels_required = kept;
    return true;
}

// Publishing, retiring and taking a published folder into use happen under
// one lock file per product folder, so that none of them sees another half
// done. The product folder was checked first (access/trust.h): only trusted
// accounts can make or open entries in it, so nobody else can hold the lock
// file, put an opportunistic lock on it or plant a link at its name.
static bool lock_product_folder()
{
    const wchar_t* lock_path = path_in(cache_folder.product, lock_file_name);
    for (DWORD waited = 0; waited < lock_wait_ms; waited += lock_retry_ms) {
        cache_folder.lock = CreateFileW(lock_path, GENERIC_READ | GENERIC_WRITE | private_handle_access(), 0, NULL,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (cache_folder.lock != INVALID_HANDLE_VALUE) {
            // A product folder that trusted accounts made may still let
            // other users read its entries, and a lock file that inherited
            // that could be held open by any of them, without sharing, to
            // stall every start for the whole wait. The lock file is made
            // the user's alone (a new one and one an earlier launcher made
            // alike); one whose DACL (or an elevated start's label) cannot
            // be set is not used.
            if (!make_handle_private(cache_folder.lock) || !probe_labels()) {
                close_handle(&cache_folder.lock);
                return false;
            }
            return true;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) {
            return false;
        }
        Sleep(lock_retry_ms);
    }
    return false;
}

static void unlock_product_folder()
{
    close_handle(&cache_folder.lock);
}

// The completion record (format/cache_settings.h): the content's digest,
// and the boot it was written (or last checked) in (boot.h). Launchers of
// earlier versions wrote the digest only, which is read as written in an
// unknown boot.
enum { record_size = onefile::completion_record_size };

static void fill_completion_record(unsigned char* content)
{
    onefile::make_completion_record(content, cache_settings.resource.digest, current_boot_identity());
}

// Whether the completion record in folder names this content, and the boot
// it names (0: unknown); with keep, the record stays open (inherited by the
// child, read sharing only, so that launchers of earlier versions also see
// the folder in use).
static bool read_completion_record(const wchar_t* folder, bool keep, uint64_t* boot)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE record = CreateFileW(path_in(folder, completion_record_name), GENERIC_READ, FILE_SHARE_READ,
                                keep ? &inherited : NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (record == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char content[record_size + 1];
    DWORD got = 0;
    // One byte more than a record: a longer file is none.
    bool read = ReadFile(record, content, sizeof content, &got, NULL) != 0;
    *boot = 0;
    bool matches = read && onefile::read_completion_record(content, got, cache_settings.resource.digest, boot);
    if (matches && keep) {
        cache_folder.record = record;
    } else {
        CloseHandle(record);
    }
    return matches;
}

// Rewrites the held folder's completion record with this boot, after its
// files were read back. Nothing is flushed: if this is lost, the next
// boot's first start reads the files once more.
static void record_this_boot(const wchar_t* folder)
{
    HANDLE record = CreateFileW(path_in(folder, completion_record_name), GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (record == INVALID_HANDLE_VALUE) {
        return;
    }
    unsigned char content[record_size];
    fill_completion_record(content);
    DWORD put = 0;
    if (WriteFile(record, content, sizeof content, &put, NULL)) {
        SetEndOfFile(record);
    }
    CloseHandle(record);
}

// A folder published in another boot (or by a launcher that did not say)
// may have lost file data that its sizes do not show: when the package
// carries content hashes, every file is read back before the folder is
// trusted, and the record then names this boot.
static bool contents_survived_restart(const wchar_t* folder, uint64_t recorded_boot)
{
    if (cache_settings.resource.version < 2 || is_same_boot(recorded_boot, current_boot_identity())) {
        return true;
    }
    if (!cache_folder_contents_match(folder)) {
        return false;
    }
    // The record is held read-only without write sharing: let go of it
    // while it is rewritten, then hold it again.
    close_handle(&cache_folder.record);
    record_this_boot(folder);
    uint64_t boot;
    read_completion_record(folder, true, &boot);
    return true;
}

// A folder this start may run from (or publish): the current user's and,
// where an elevated start asks for it, labelled. An unlabelled one counts
// as not trusted, but being ours it is retired like a damaged one, and
// this start unpacks its own labelled folder.
static bool folder_fits_this_start(HANDLE folder)
{
    return folder_fits_start(folder, cache_folder.labels_required);
}

// With the product lock held: the published folder is ours, complete for
// this content, and now held. Otherwise nothing stays open. A folder another
// user made (where they can write, or planted in advance) is never run from.
static bool take_published_folder()
{
    HANDLE hold = hold_folder(cache_folder.published);
    if (hold == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t recorded_boot;
    if (!folder_fits_this_start(hold) || !read_completion_record(cache_folder.published, true, &recorded_boot)) {
        CloseHandle(hold);
        return false;
    }
    if (!cache_folder_is_complete(cache_folder.published) ||
        !contents_survived_restart(cache_folder.published, recorded_boot)) {
        close_handle(&cache_folder.record);
        CloseHandle(hold);
        return false;
    }
    cache_folder.published_hold = hold;
    mark_folder_used(cache_folder.published);
    return true;
}

// Closes the staging folder's hold, unless the clean-up did.
static void release_staging_hold()
{
    HANDLE hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
    if (hold != NULL) {
        CloseHandle(hold);
    }
}

// Points the run at a cache folder. The clean-up never removes the
// published one.
static void run_from(const wchar_t* folder)
{
    copy_wide(launcher_state.target_directory, folder, path_capacity);
    copy_wide(launcher_state.child_executable_path, folder, child_path_capacity);
    append_wide(launcher_state.child_executable_path, L"\\", child_path_capacity);
    append_wide(launcher_state.child_executable_path, cache_settings.program_name, child_path_capacity);
}

static bool set_cache_paths()
{
    if (!expand_path_template(cache_folder.published, cache_settings.folder_template, path_capacity) ||
        !expand_path_template(cache_folder.root, cache_settings.root_template, path_capacity)) {
        return false;
    }
    if (split_folder_path(cache_folder.product, cache_folder.published) == NULL) {
        return false;
    }
    make_owner_tag(cache_folder.owner_tag);
    if (!onefile::write_staging_name(cache_folder.staging_name, path_capacity, cache_settings.digest_text,
                                     cache_folder.owner_tag)) {
        return false;
    }
    join_folder_path(cache_folder.staging, cache_folder.product, cache_folder.staging_name);
    return true;
}

// The published folder is missing, so a staging folder of this content
// that no start holds any more (its start could not rename it, or was
// killed after writing the record) is renamed into place when it is ours
// and complete. Called with the product lock held.
static bool adopt_complete_staging(const wchar_t* name)
{
    static wchar_t folder[path_capacity];
    join_folder_path(folder, cache_folder.product, name);
    uint64_t recorded_boot;
    if (GetFileAttributesW(cache_folder.published) != INVALID_FILE_ATTRIBUTES ||
        !read_completion_record(folder, false, &recorded_boot) || !cache_folder_is_complete(folder)) {
        return false;
    }
    HANDLE staging = open_folder_itself(folder, DELETE | READ_CONTROL | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    if (staging == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Written in another boot: its files are read back when it is taken.
    bool adopted = folder_fits_this_start(staging) &&
                   rename_folder_in(staging, cache_folder.product_folder, cache_settings.digest_text);
    CloseHandle(staging);
    return adopted;
}

// The staging folder, made new and private under the product lock and held
// at once: no other start can take it for a leftover in between.
static bool make_staging_folder(folder_life staging)
{
    if (!create_private_directory(cache_folder.staging)) {
        return false;
    }
    HANDLE hold = hold_folder(cache_folder.staging);
    if (hold == INVALID_HANDLE_VALUE) {
        return false;
    }
    launcher_state.target_hold = hold;
    // The extraction writes into it without making it again; the clean-up
    // removes it like any folder the launcher made, from now on (the plan
    // is one disk step: an event's clean-up reads these once it is over).
    move_folder_life(staging);
    copy_wide(launcher_state.target_directory, cache_folder.staging, path_capacity);
    return true;
}

cache_plan plan_cache_folder()
{
    cache_folder.product_folder = INVALID_HANDLE_VALUE;
    cache_folder.lock = INVALID_HANDLE_VALUE;
    cache_folder.record = INVALID_HANDLE_VALUE;
    cache_folder.published_hold = INVALID_HANDLE_VALUE;
    cache_folder.labels_probed = false;
    cache_folder.labels_required = false;
    if (!load_cache_settings() || !set_cache_paths() ||
        !prepare_trusted_folders(cache_folder.root, cache_folder.product, &cache_folder.product_folder) ||
        !lock_product_folder()) {
        // Another user's (or a shared) folder, a volume that cannot tell
        // owners, a lock that stays taken: the usual per-run folder.
        close_handle(&cache_folder.product_folder);
        return cache_off;
    }
    // This start runs from its staging folder and removes it at the end:
    // the published folder is damaged but held by a running copy, or is
    // not the current user's.
    bool keep_unpublished = false;
    bool ready = take_published_folder();
    if (!ready && GetFileAttributesW(cache_folder.published) != INVALID_FILE_ATTRIBUTES) {
        // Damaged, incomplete, not ours or (for an elevated start) without
        // its label: moved aside and unpacked afresh, unless a running copy
        // still uses it or it is not ours to move.
        bool held;
        if (!retire_folder(cache_folder.published, cache_folder.product_folder, completion_record_name,
                           cache_folder.owner_tag, &held)) {
            keep_unpublished = true;
        }
    }
    // At every start, so that a product keeps the two versions used last
    // (two versions started in turn both stay unpacked), and older ones go
    // once their copies have ended; staging folders of ended starts go too,
    // and a complete one of this content is taken.
    retire_unused_folders(cache_folder.product, cache_folder.product_folder, cache_settings.digest_text,
                          completion_record_name, cache_folder.owner_tag,
                          ready || keep_unpublished ? NULL : adopt_complete_staging);
    if (!ready && !keep_unpublished) {
        ready = take_published_folder();
    }
    if (ready) {
        unlock_product_folder();
        run_from(cache_folder.published);
        move_folder_life(folder_published);
        return cache_ready;
    }
    bool staged = make_staging_folder(keep_unpublished ? folder_staging_only : folder_staging);
    unlock_product_folder();
    if (!staged) {
        release_staging_hold();
        close_handle(&cache_folder.product_folder);
        return cache_off;
    }
    return cache_fill;
}

static bool write_completion_record()
{
    begin_disk_step();
    HANDLE record = CreateFileW(path_in(cache_folder.staging, completion_record_name), GENERIC_WRITE, 0, NULL,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    bool written = false;
    if (record != INVALID_HANDLE_VALUE) {
        unsigned char content[record_size];
        fill_completion_record(content);
        DWORD put = 0;
        written = WriteFile(record, content, sizeof content, &put, NULL) && put == sizeof content;
        written = CloseHandle(record) && written;
    }
    end_disk_step();
    return written;
}

// Renames the held staging folder to the published name, relative to the
// product folder's handle; the product lock is held. The hold stays on the
// folder through the rename (a handle follows its file, not its name). Afterwards the name is
// opened again and must be the very folder held (and still ours): the
// program is started by that name.
static bool rename_staging_into_place()
{
    // The hold has no DELETE access (see hold_folder); the rename goes
    // through a handle of its own, checked to be on the held folder.
    HANDLE staging = open_folder_itself(cache_folder.staging, DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    if (staging == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool renamed = same_file(staging, launcher_state.target_hold) &&
                   rename_folder_in(staging, cache_folder.product_folder, cache_settings.digest_text);
    if (!renamed) {
        DWORD error = GetLastError();
        CloseHandle(staging);
        SetLastError(error);
        return false;
    }
    HANDLE check = open_folder_itself(cache_folder.published, READ_CONTROL | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    bool same = check != INVALID_HANDLE_VALUE && same_file(check, launcher_state.target_hold) &&
                folder_is_ours(check);
    if (check != INVALID_HANDLE_VALUE) {
        CloseHandle(check);
    }
    if (!same) {
        // Only a trusted account can have changed the product folder in
        // between; whatever they did, the program is not started by a name
        // that may not be this folder. The folder goes back to its staging
        // name, and the run goes on from there, unpublished.
        if (!rename_folder_in(staging, cache_folder.product_folder, cache_folder.staging_name)) {
            fatal_error("Error, the cache folder changed while it was published.");
        }
        SetLastError(ERROR_FILE_EXISTS);
    }
    CloseHandle(staging);
    return same;
}

// Hands the run over to the published folder: from here on a console event
// or the end of the run removes nothing of it. The staging hold, carried
// through the rename, now holds the published folder: a copy of it is
// inherited by the program, so the folder is held from the moment it is
// published, whatever happens to the completion record's hold.
static void switch_to_published_folder()
{
    begin_disk_step();
    move_folder_life(folder_published);
    run_from(cache_folder.published);
    cache_folder.published_hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
    end_disk_step();
}

static bool try_publishing(int attempts, DWORD pause_ms)
{
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (attempt > 0) {
            Sleep(pause_ms);
        }
        if (!lock_product_folder()) {
            return false;
        }
        begin_disk_step();
        bool renamed = rename_staging_into_place();
        DWORD error = GetLastError();
        end_disk_step();
        if (renamed) {
            switch_to_published_folder();
            uint64_t boot;
            read_completion_record(cache_folder.published, true, &boot);
            retire_unused_folders(cache_folder.product, cache_folder.product_folder, cache_settings.digest_text,
                                  completion_record_name, cache_folder.owner_tag, NULL);
            unlock_product_folder();
            return true;
        }
        bool taken = GetFileAttributesW(cache_folder.published) != INVALID_FILE_ATTRIBUTES;
        if (taken && take_published_folder()) {
            // Another start published the same content first: run from
            // theirs, which the clean-up leaves alone; this staging folder,
            // no longer held, is retired and deleted at the end.
            begin_disk_step();
            move_folder_life(folder_published);
            run_from(cache_folder.published);
            end_disk_step();
            unlock_product_folder();
            return true;
        }
        unlock_product_folder();
        // Only a folder whose files a scanner or indexer has open for a
        // moment is worth waiting for; anything else will not change.
        if (taken || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            return false;
        }
    }
    return false;
}

void publish_cache_folder()
{
    if (current_folder_life() != folder_staging || !write_completion_record()) {
        return;
    }
    if (try_publishing(first_rename_attempts, first_rename_pause_ms)) {
        return;
    }
    // The staging folder is complete: the program runs from it at once,
    // and it is kept (still held by this start and the program) to be
    // published once the program has ended, by this start or a later one.
    begin_disk_step();
    move_folder_life(folder_staging_kept);
    end_disk_step();
}

void finish_cache_folder()
{
    if (!is_cache_folder(current_folder_life())) {
        return;
    }
    if (current_folder_life() == folder_staging_kept) {
        try_publishing(late_rename_wait_ms / late_rename_pause_ms, late_rename_pause_ms);
    }
    // This start's own folders count as unused from here on.
    close_handle(&cache_folder.record);
    close_handle(&cache_folder.published_hold);
    release_staging_hold();
    if (lock_product_folder()) {
        retire_unused_folders(cache_folder.product, cache_folder.product_folder, cache_settings.digest_text,
                              completion_record_name, cache_folder.owner_tag, adopt_complete_staging);
        unlock_product_folder();
    }
    remove_retired_folders(cache_folder.product, completion_record_name);
}

void* cache_folder_hold()
{
    if (cache_folder.published_hold != INVALID_HANDLE_VALUE && cache_folder.published_hold != NULL) {
        return cache_folder.published_hold;
    }
    return launcher_state.target_hold;
}
