#include "launcher/windows/cache/leftovers.h"

#include "launcher/common/cache_names.h"
#include "launcher/windows/cache/settings.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/file_time.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/run_folder/folder_end.h"

#include <windows.h>

#include <string.h>
#include <wchar.h>

static wchar_t entry_path[path_capacity];
static wchar_t record_path[path_capacity];
static unsigned retired_count;

void make_owner_tag(wchar_t* tag)
{
    // TIME is the process's creation time, the same in every call.
    uint64_t started = 0;
    process_start_ticks(GetCurrentProcess(), &started);
    onefile::write_owner_tag(tag, owner_tag_capacity, GetCurrentProcessId(), started);
}

HANDLE hold_folder(const wchar_t* path)
{
    // No DELETE access: a handle with it would make every open of the
    // folder that does not share delete access fail (directory listings
    // under Wine, and any program that opens its own folder that way).
    return open_folder_itself(path, FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true);
}

HANDLE claim_folder(const wchar_t* path, const wchar_t* completion_record, bool* held)
{
    *held = false;
    // Sharing nothing, this open fails with a sharing violation while any
    // other handle on the folder is open: a start's hold, the program's
    // inherited copy of it, or a program's current directory. On Windows
    // the share modes are checked by the system for every open of the
    // folder, whoever made it.
    HANDLE folder = open_folder_itself(path, FILE_LIST_DIRECTORY | READ_CONTROL | DELETE | SYNCHRONIZE, 0, false);
    if (folder == INVALID_HANDLE_VALUE) {
        *held = GetLastError() == ERROR_SHARING_VIOLATION;
        return folder;
    }
    // Another user's folder, planted where a cache folder would be, is
    // neither moved nor deleted: deleting it by path could be steered
    // through links they swap in while it is walked.
    if (!folder_is_ours(folder)) {
        CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    // Launchers of earlier versions hold only the completion record, open
    // without delete sharing: while one runs from the folder this open
    // fails. Without a record nobody of those can be running from it.
    join_folder_path(record_path, path, completion_record);
    HANDLE record = CreateFileW(record_path, GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (record == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            *held = true;
            CloseHandle(folder);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        CloseHandle(record);
    }
    return folder;
}

bool retire_claimed_folder(HANDLE claimed, HANDLE product_folder, const wchar_t* name, const wchar_t* owner_tag)
{
    static wchar_t retired[path_capacity];
    for (int attempt = 0; attempt < 4; attempt++) {
        if (!onefile::write_retired_name(retired, path_capacity, name, owner_tag, retired_count++)) {
            return false;
        }
        if (rename_folder_in(claimed, product_folder, retired)) {
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool retire_folder(const wchar_t* path, HANDLE product_folder, const wchar_t* completion_record,
                   const wchar_t* owner_tag, bool* held)
{
    HANDLE claimed = claim_folder(path, completion_record, held);
    if (claimed == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool retired = retire_claimed_folder(claimed, product_folder, path_name_part(path), owner_tag);
    CloseHandle(claimed);
    return retired;
}

// Calls visit for each folder of product (by name); visit may change
// entry_path but not the listing.
template <typename Visit> static void for_each_folder(const wchar_t* product, Visit visit)
{
    join_folder_path(entry_path, product, L"*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(entry_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.cFileName[0] != L'.') {
            visit(entry.cFileName);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

void mark_folder_used(const wchar_t* path)
{
    // A handle of its own: the hold has no FILE_WRITE_ATTRIBUTES, and the
    // program inherits it. Sharing everything, this open keeps nobody out.
    HANDLE folder = open_folder_itself(path, FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    if (folder == INVALID_HANDLE_VALUE) {
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(folder, NULL, NULL, &now);
    CloseHandle(folder);
}

// When the published folder at path was last used (its last write time,
// read through a handle on the folder itself: a directory listing may show
// an older copy of it); 0, the oldest, when that is not known or the folder
// is not the current user's (never retired then anyway).
static uint64_t folder_last_use(const wchar_t* path)
{
    HANDLE folder = open_folder_itself(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       false);
    if (folder == INVALID_HANDLE_VALUE) {
        return 0;
    }
    uint64_t last_use = 0;
    BY_HANDLE_FILE_INFORMATION information;
    if (folder_is_ours(folder) && GetFileInformationByHandle(folder, &information)) {
        last_use = filetime_ticks(information.ftLastWriteTime);
    }
    CloseHandle(folder);
    return last_use;
}

void retire_unused_folders(const wchar_t* product, HANDLE product_folder, const wchar_t* digest_text,
                           const wchar_t* completion_record, const wchar_t* owner_tag, adopt_staging adopt)
{
    onefile::kept_versions<wchar_t> kept = {};
    for_each_folder(product, [&](const wchar_t* name) {
        if (onefile::is_other_version(name, digest_text)) {
            onefile::consider_version(&kept, name, folder_last_use(join_folder_path(entry_path, product, name)));
        }
    });
    for_each_folder(product, [&](const wchar_t* name) {
        onefile::cache_leftover_action action = onefile::cache_leftover_action_for(name, digest_text, kept);
        if (action != onefile::retire_folder_now && action != onefile::retire_current_staging) {
            return;
        }
        join_folder_path(entry_path, product, name);
        bool held;
        HANDLE claimed = claim_folder(entry_path, completion_record, &held);
        if (claimed == INVALID_HANDLE_VALUE) {
            return;
        }
        if (action == onefile::retire_current_staging && adopt != NULL) {
            // Unlike Linux, a staging folder of this content is offered for
            // publishing first. Nobody holds it, and under the product lock
            // nobody can start to: the claim is let go so that adopt can
            // list the folder (a handle that shares nothing blocks that too).
            CloseHandle(claimed);
            if (adopt(name)) {
                return;
            }
            join_folder_path(entry_path, product, name);
            claimed = claim_folder(entry_path, completion_record, &held);
            if (claimed == INVALID_HANDLE_VALUE) {
                return;
            }
        }
        retire_claimed_folder(claimed, product_folder, name, owner_tag);
        CloseHandle(claimed);
    });
}

void remove_retired_folders(const wchar_t* product, const wchar_t* completion_record)
{
    for_each_folder(product, [&](const wchar_t* name) {
        // Any content's retired folder goes: no digest to tell apart.
        if (onefile::cache_leftover_action_for<wchar_t>(name, nullptr) != onefile::remove_retired_folder) {
            return;
        }
        join_folder_path(entry_path, product, name);
        bool held;
        HANDLE claimed = claim_folder(entry_path, completion_record, &held);
        if (claimed == INVALID_HANDLE_VALUE) {
            return;
        }
        CloseHandle(claimed);
        // Nobody takes a retired folder into use again, and only trusted
        // accounts can change the product folder's entries (the start
        // checked it), so the folder checked a moment ago is the one
        // deleted. The deletion itself does not follow links inside it.
        remove_other_tree(entry_path);
    });
}
