/*
 * Keeps the hold in one pointer that is swapped atomically, so a handle that is replaced, taken or
 * released leaves it through exactly one exchange and is closed or handed on once.
 */
#include "launcher/windows/run_folder/run_folder_hold.h"

#include <windows.h>

static HANDLE volatile run_folder_hold;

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
