#include "launcher/windows/run_folder/parent.h"

#include "launcher/common/path_tokens.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/run_folder/directories.h"
#include "launcher/windows/system/templates.h"

#include <wchar.h>

static const wchar_t per_user_root_template[] = L"" ONEFILE_CACHE_DIR_TOKEN;
static const wchar_t per_user_folder_name[] = L"onefile\\runs";

enum : DWORD {
    // Enough to judge it and to make the per-run folder relative to it: a
    // create relative to a folder's handle is checked against the folder's
    // own security, not against the handle's access, so a read-only volume
    // fails at the per-run folder (naming the file), as it always did.
    parent_access = FILE_TRAVERSE | FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE,
    share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
};

struct unpack_parent_record {
    bool chosen;
    HANDLE folder;
    wchar_t path[path_capacity];
    wchar_t run_name[path_capacity];
    wchar_t root[path_capacity];
    wchar_t scratch[path_capacity];
};

static unpack_parent_record unpack_parent;

// The temporary folder is the user's to name: a link on the way to it, or
// at its name (a temporary folder redirected to another drive), is
// followed, and what it leads to is judged.
static HANDLE open_temporary_folder(const wchar_t* folder_path)
{
    // A drive's root ("C:" once the per-run folder's name is cut off) is
    // opened as "C:\", not as the drive's current directory.
    const wchar_t* path = folder_path;
    if (folder_path[0] != 0 && folder_path[1] == L':' && folder_path[2] == 0) {
        join_folder_path(unpack_parent.scratch, folder_path, L"");
        path = unpack_parent.scratch;
    }
    HANDLE folder = CreateFileW(path, parent_access, share_all, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        // A missing temporary folder and its parents are made with the
        // rules of any folder on the way.
        create_parent_directories(launcher_state.target_directory);
        folder = CreateFileW(path, parent_access, share_all, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    }
    return folder == INVALID_HANDLE_VALUE ? NULL : folder;
}

// "{CACHE_DIR}\onefile\runs", each folder checked from the root down.
static HANDLE open_per_user_folder()
{
    if (!expand_path_template(unpack_parent.root, per_user_root_template, path_capacity)) {
        return NULL;
    }
    join_folder_path(unpack_parent.scratch, unpack_parent.root, per_user_folder_name);
    HANDLE checked = INVALID_HANDLE_VALUE;
    if (!prepare_trusted_folders(unpack_parent.root, unpack_parent.scratch, &checked)) {
        return NULL;
    }
    // The checked handle may only traverse; this one, opened without
    // following a link, must be the same folder.
    HANDLE folder = open_folder_itself(unpack_parent.scratch, parent_access, share_all, false);
    bool same = folder != INVALID_HANDLE_VALUE && same_file(folder, checked);
    CloseHandle(checked);
    if (!same) {
        if (folder != INVALID_HANDLE_VALUE) {
            CloseHandle(folder);
        }
        return NULL;
    }
    return folder;
}

bool choose_unpack_parent()
{
    if (unpack_parent.chosen) {
        return unpack_parent.folder != NULL;
    }
    unpack_parent.chosen = true;
    const wchar_t* name = split_folder_path(unpack_parent.path, launcher_state.target_directory);
    if (name == NULL) {
        return false;
    }
    copy_wide(unpack_parent.run_name, name + 1, path_capacity);
    HANDLE temporary = open_temporary_folder(unpack_parent.path);
    if (temporary != NULL && is_trusted_place(temporary)) {
        unpack_parent.folder = temporary;
        return true;
    }
    HANDLE own = open_per_user_folder();
    if (own == NULL) {
        unpack_parent.folder = temporary;
        return temporary != NULL;
    }
    if (temporary != NULL) {
        CloseHandle(temporary);
    }
    unpack_parent.folder = own;
    copy_wide(unpack_parent.path, unpack_parent.scratch, path_capacity);
    join_folder_path(launcher_state.target_directory, unpack_parent.path, unpack_parent.run_name);
    return true;
}

const wchar_t* unpack_parent_path()
{
    return unpack_parent.folder != NULL ? unpack_parent.path : NULL;
}

HANDLE unpack_parent_handle()
{
    return unpack_parent.folder;
}
