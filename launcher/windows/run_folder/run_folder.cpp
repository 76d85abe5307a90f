#include "launcher/windows/run_folder/run_folder.h"

#include "format/run_names.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/system/relative_files.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder_hold.h"
#include "launcher/windows/run_folder/parent.h"

#include <wchar.h>

// The mark's name and content, as UTF-16 and bytes.
static bool write_mark(HANDLE folder)
{
    wchar_t name[sizeof onefile::run_mark_name];
    size_t length = 0;
    for (; onefile::run_mark_name[length] != 0; length++) {
        name[length] = (wchar_t)(unsigned char)onefile::run_mark_name[length];
    }
    HANDLE mark = create_entry_under(folder, name, length, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                     FILE_ATTRIBUTE_HIDDEN, NULL, NULL);
    if (mark == NULL) {
        return false;
    }
    DWORD written = 0;
    bool whole = WriteFile(mark, onefile::run_mark_content, (DWORD)onefile::run_mark_size, &written, NULL) &&
                 written == onefile::run_mark_size;
    DWORD error = GetLastError();
    CloseHandle(mark);
    SetLastError(error);
    return whole;
}

bool create_run_folder()
{
    if (!choose_unpack_parent()) {
        return false;
    }
    private_security security;
    if (!build_private_security(&security)) {
        return false;
    }
    const wchar_t* name = path_name_part(launcher_state.target_directory);
    // The hold: inheritable, list access, no delete sharing. Made with its
    // private descriptor in the one call, so it is never open to others.
    HANDLE hold = create_entry_under(unpack_parent_handle(), name, wcslen(name),
                                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_DIRECTORY_FILE,
                                     FILE_ATTRIBUTE_NORMAL, &security.descriptor, NULL, true);
    if (hold == NULL) {
        // Whatever is there, a folder planted in advance or a link, it is
        // not ours: nothing is written into it or through it.
        if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
            fatal_existing_directory_error(launcher_state.target_directory);
        }
        return false;
    }
    set_run_folder_hold(hold);
    // The handle that fills the tree: opened through the hold (no name is
    // resolved, so no link can be met), on the very folder just made,
    // whatever its name leads to by now.
    HANDLE root = ReOpenFile(hold, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                       FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
    if (root == INVALID_HANDLE_VALUE) {
        return false;
    }
    set_record_root(root);
    return write_mark(root);
}
