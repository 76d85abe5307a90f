#include "launcher/unpack_folder/run_folder_hold.h"

#include <windows.h>

static HANDLE volatile run_folder_hold;

void hold_run_folder(const wchar_t* path)
{
    // Inheritable, so that CreateProcessW (which inherits handles) gives
    // the child its own copy. Opened without following a link at path: it
    // is the folder create_private_directory has just made.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    HANDLE folder = CreateFileW(path, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder != INVALID_HANDLE_VALUE) {
        // A process makes one run folder; should it make another, only the
        // last is held.
        HANDLE earlier = InterlockedExchangePointer((PVOID volatile*)&run_folder_hold, folder);
        if (earlier != NULL) {
            CloseHandle(earlier);
        }
    }
}

void set_run_folder_hold(HANDLE folder)
{
    HANDLE earlier = InterlockedExchangePointer((PVOID volatile*)&run_folder_hold, folder);
    if (earlier != NULL) {
        CloseHandle(earlier);
    }
}

HANDLE peek_run_folder_hold()
{
    return run_folder_hold;
}

HANDLE take_run_folder_hold()
{
    return InterlockedExchangePointer((PVOID volatile*)&run_folder_hold, NULL);
}

void release_run_folder()
{
    HANDLE folder = take_run_folder_hold();
    if (folder != NULL) {
        CloseHandle(folder);
    }
}
