#include "launcher/cache/folder.h"

#include "launcher/cache/check.h"
#include "launcher/cache/leftovers.h"
#include "launcher/cache/settings.h"
#include "launcher/state.h"
#include "launcher/strings.h"
#include "launcher/unpack_folder/cleanup.h"
#include "launcher/unpack_folder/directories.h"
#include "launcher/unpack_folder/private_directory.h"
#include "launcher/unpack_folder/templates.h"

#include <windows.h>

#include <string.h>
#include <wchar.h>

enum {
    lock_wait_ms = 10000,
    lock_retry_ms = 5,
};

// Written last into a complete folder; a copy running from the folder
// holds it open (read sharing only) until it ends.
static const wchar_t completion_record_name[] = L".onefile-complete";
static const wchar_t lock_file_name[] = L"onefile-cache.lock";
static const unsigned char record_magic[8] = {'O', 'F', 'C', 'A', 'C', 'H', 'E', '1'};

struct cache_folder_record {
    cache_plan plan;
    // A damaged published folder that a running copy still holds: this
    // start runs from its staging folder and removes it at the end.
    bool keep_unpublished;
    wchar_t published[path_capacity];
    wchar_t product[path_capacity];
    wchar_t staging[path_capacity];
    wchar_t owner_tag[owner_tag_capacity];
    wchar_t scratch[path_capacity];
    HANDLE lock;
    HANDLE record;
};

static cache_folder_record cache_folder;

static const wchar_t* path_in(const wchar_t* folder, const wchar_t* name)
{
    return join_folder_path(cache_folder.scratch, folder, name);
}

// Publishing, retiring and taking a published folder into use happen under
// one lock file per product folder, so that none of them sees another half
// done. False when the product folder does not exist (nothing is published
// yet) or the lock stays taken.
static bool lock_product_folder()
{
    const wchar_t* lock_path = path_in(cache_folder.product, lock_file_name);
    for (DWORD waited = 0; waited < lock_wait_ms; waited += lock_retry_ms) {
        cache_folder.lock = CreateFileW(lock_path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, NULL);
        if (cache_folder.lock != INVALID_HANDLE_VALUE) {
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
    CloseHandle(cache_folder.lock);
    cache_folder.lock = INVALID_HANDLE_VALUE;
}

// Opens the published folder's completion record for the rest of the run.
// The handle is inherited by the child, so the folder stays in use as long
// as the program runs, even if the launcher itself is killed.
static bool hold_completion_record()
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE record = CreateFileW(path_in(cache_folder.published, completion_record_name), GENERIC_READ,
                                FILE_SHARE_READ, &inherited, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (record == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char content[sizeof record_magic + cache_digest_size + 1];
    DWORD got = 0;
    if (!ReadFile(record, content, sizeof content, &got, NULL) || got != sizeof content - 1 ||
        memcmp(content, record_magic, sizeof record_magic) != 0 ||
        memcmp(content + sizeof record_magic, cache_settings.digest, cache_digest_size) != 0) {
        CloseHandle(record);
        return false;
    }
    cache_folder.record = record;
    return true;
}

static void release_completion_record()
{
    CloseHandle(cache_folder.record);
    cache_folder.record = INVALID_HANDLE_VALUE;
}

// With the product lock held: the published folder is ours, complete for
// this content, and now held. Otherwise nothing stays open. A folder another
// user made (where they can write, or planted in advance) is never run from.
static bool take_published_folder()
{
    if (!is_owned_by_current_user(cache_folder.published) || !hold_completion_record()) {
        return false;
    }
    if (!cache_folder_is_complete(cache_folder.published)) {
        release_completion_record();
        return false;
    }
    return true;
}

// Points the run at the published folder. The clean-up never removes it.
static void run_from_published_folder()
{
    copy_wide(launcher_state.target_directory, cache_folder.published, path_capacity);
    copy_wide(launcher_state.child_executable_path, cache_folder.published, child_path_capacity);
    append_wide(launcher_state.child_executable_path, L"\\", child_path_capacity);
    append_wide(launcher_state.child_executable_path, cache_settings.program_name, child_path_capacity);
}

static bool set_cache_paths()
{
    if (!expand_path_template(cache_folder.published, cache_settings.folder_template, path_capacity)) {
        return false;
    }
    wchar_t* last = wcsrchr(cache_folder.published, L'\\');
    if (last == NULL || last == cache_folder.published) {
        return false;
    }
    copy_wide(cache_folder.product, cache_folder.published, path_capacity);
    cache_folder.product[last - cache_folder.published] = 0;
    make_owner_tag(cache_folder.owner_tag);
    copy_wide(cache_folder.staging, cache_folder.published, path_capacity);
    append_wide(cache_folder.staging, L".staging", path_capacity);
    append_wide(cache_folder.staging, cache_folder.owner_tag, path_capacity);
    return true;
}

cache_plan plan_cache_folder()
{
    cache_folder.lock = INVALID_HANDLE_VALUE;
    cache_folder.record = INVALID_HANDLE_VALUE;
    if (!load_cache_settings() || !set_cache_paths()) {
        return cache_folder.plan = cache_off;
    }
    if (lock_product_folder()) {
        if (take_published_folder()) {
            unlock_product_folder();
            run_from_published_folder();
            return cache_folder.plan = cache_ready;
        }
        // Damaged, incomplete or not ours: moved aside and unpacked afresh,
        // unless a running copy still uses it.
        if (GetFileAttributesW(cache_folder.published) != INVALID_FILE_ATTRIBUTES &&
            !retire_folder(cache_folder.published, completion_record_name, cache_folder.owner_tag)) {
            cache_folder.keep_unpublished = true;
        }
        unlock_product_folder();
    } else if (GetFileAttributesW(cache_folder.product) != INVALID_FILE_ATTRIBUTES) {
        // The folder is there but its lock cannot be had: this start does
        // not touch the cache at all.
        return cache_folder.plan = cache_off;
    }
    // The staging folder's parents; where they cannot be made, the files go
    // to the usual per-run folder instead.
    create_parent_directories(cache_folder.staging);
    DWORD product = GetFileAttributesW(cache_folder.product);
    if (product == INVALID_FILE_ATTRIBUTES || (product & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return cache_folder.plan = cache_off;
    }
    copy_wide(launcher_state.target_directory, cache_folder.staging, path_capacity);
    return cache_folder.plan = cache_fill;
}

static bool write_completion_record()
{
    begin_disk_step();
    HANDLE record = CreateFileW(path_in(cache_folder.staging, completion_record_name), GENERIC_WRITE, 0, NULL,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    bool written = false;
    if (record != INVALID_HANDLE_VALUE) {
        unsigned char content[sizeof record_magic + cache_digest_size];
        memcpy(content, record_magic, sizeof record_magic);
        memcpy(content + sizeof record_magic, cache_settings.digest, cache_digest_size);
        DWORD put = 0;
        written = WriteFile(record, content, sizeof content, &put, NULL) && put == sizeof content;
        written = CloseHandle(record) && written;
    }
    end_disk_step();
    return written;
}

// Hands the run over to the published folder: from here on a console event
// or the end of the run removes nothing of it.
static void switch_to_published_folder()
{
    launcher_state.extraction_started = FALSE;
    run_from_published_folder();
}

void publish_cache_folder()
{
    if (cache_folder.plan != cache_fill || cache_folder.keep_unpublished || !write_completion_record() ||
        !lock_product_folder()) {
        return;
    }
    begin_disk_step();
    bool renamed = rename_folder(cache_folder.staging, cache_folder.published);
    if (renamed) {
        switch_to_published_folder();
    }
    end_disk_step();

    if (renamed) {
        hold_completion_record();
        retire_other_contents(cache_folder.product, cache_settings.digest_text, completion_record_name,
                              cache_folder.owner_tag);
    } else if (take_published_folder()) {
        // Another start published the same content first: run from theirs;
        // this staging folder goes at the end.
        begin_disk_step();
        switch_to_published_folder();
        end_disk_step();
    }
    unlock_product_folder();
}

void finish_cache_folder()
{
    if (cache_folder.plan == cache_off) {
        return;
    }
    remove_leftovers(cache_folder.product, cache_folder.owner_tag);
}
