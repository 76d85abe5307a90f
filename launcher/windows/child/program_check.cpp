#include "launcher/windows/child/program_check.h"

#include "launcher/windows/cache/folder.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/system/relative_files.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder_hold.h"

#include <wchar.h>

static const char program_changed_message[] = "Error, the program to start is not the file that was unpacked.";

enum : DWORD { share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE };

static wchar_t relative_name[onefile::record_name_capacity];

// A handle that may traverse the folder the program is in: the per-run
// folder's hold, or (--cache) a handle on the cache folder checked to be
// the one the launcher holds. *opened: the caller closes it.
static HANDLE program_folder(bool* opened)
{
    *opened = false;
    HANDLE hold = peek_run_folder_hold();
    if (hold != NULL) {
        return hold;
    }
    HANDLE held = cache_folder_hold();
    if (held == NULL) {
        return NULL;
    }
    HANDLE folder = open_folder_itself(launcher_state.target_directory, FILE_TRAVERSE | SYNCHRONIZE, share_all, false);
    if (folder == INVALID_HANDLE_VALUE) {
        return NULL;
    }
    if (!same_file(folder, held)) {
        CloseHandle(folder);
        return NULL;
    }
    *opened = true;
    return folder;
}

// The program opened one name at a time below folder, never through a link.
static bool identify_relative(HANDLE folder, const wchar_t* name, size_t length, file_identity* identity)
{
    HANDLE current = folder;
    size_t start = 0;
    bool found = false;
    for (;;) {
        size_t end = start;
        while (end < length && name[end] != L'\\') {
            end++;
        }
        bool last = end == length;
        HANDLE next = open_entry_relative(current, name + start, end - start,
                                          last ? FILE_READ_ATTRIBUTES : FILE_TRAVERSE, share_all,
                                          last ? FILE_NON_DIRECTORY_FILE : FILE_DIRECTORY_FILE);
        if (current != folder) {
            CloseHandle(current);
        }
        if (next == NULL) {
            break;
        }
        if (last) {
            found = read_file_identity(next, identity);
            CloseHandle(next);
            break;
        }
        current = next;
        start = end + 1;
    }
    return found;
}

HANDLE check_program_before_start()
{
    const wchar_t* path = launcher_state.child_executable_path;
    size_t folder_length = wcslen(launcher_state.target_directory);
    if (path[0] == 0) {
        return INVALID_HANDLE_VALUE;
    }
    if (wcsncmp(path, launcher_state.target_directory, folder_length) != 0 || path[folder_length] != L'\\') {
        fatal_error(program_changed_message);
    }
    const wchar_t* name = path + folder_length + 1;
    size_t length = normalize_record_path(relative_name, name, wcslen(name));

    // As CreateProcessW will open it: by path, following what the path
    // leads to. Read and execute access, sharing read only.
    HANDLE by_path = CreateFileW(path, FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    bool opened = false;
    HANDLE folder = program_folder(&opened);
    file_identity unpacked, started;
    bool same = by_path != INVALID_HANDLE_VALUE && folder != NULL &&
                identify_relative(folder, relative_name, length, &unpacked) &&
                read_file_identity(by_path, &started) && same_file_identity(unpacked, started);
    if (opened) {
        CloseHandle(folder);
    }
    if (!same) {
        fatal_error(program_changed_message);
    }
    return by_path;
}
