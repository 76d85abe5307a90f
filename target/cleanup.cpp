#include "target/cleanup.h"

#include "launcher/state.h"

#include <shellapi.h>

#include <string.h>

enum {
    child_grace_ms = 5000,
    delete_attempts = 21,
    delete_pause_ms = 100,
};

static SRWLOCK cleanup_lock = SRWLOCK_INIT;
static SRWLOCK disk_lock = SRWLOCK_INIT;
static SRWLOCK child_lock = SRWLOCK_INIT;

// Guarded by disk_lock.
static bool tree_taken_over;
static HANDLE open_file = INVALID_HANDLE_VALUE;

// The delete request's list of paths: the target directory and a second NUL,
// with room for a path of 4095 units.
static wchar_t delete_list[path_capacity + 1];

void lock_child_process()
{
    AcquireSRWLockExclusive(&child_lock);
}

void unlock_child_process()
{
    ReleaseSRWLockExclusive(&child_lock);
}

void begin_disk_step()
{
    AcquireSRWLockExclusive(&disk_lock);
    if (tree_taken_over) {
        ReleaseSRWLockExclusive(&disk_lock);
        for (;;) {
            Sleep(INFINITE);
        }
    }
}

void end_disk_step()
{
    ReleaseSRWLockExclusive(&disk_lock);
}

void track_open_file(HANDLE file)
{
    open_file = file;
}

void mark_extraction_started()
{
    begin_disk_step();
    launcher_state.extraction_started = TRUE;
    end_disk_step();
}

// After this the main thread writes nothing more into the target tree, and
// the file it was writing is closed so that the delete can remove it.
static void take_over_tree()
{
    AcquireSRWLockExclusive(&disk_lock);
    tree_taken_over = true;
    if (open_file != INVALID_HANDLE_VALUE) {
        CloseHandle(open_file);
        open_file = INVALID_HANDLE_VALUE;
    }
    ReleaseSRWLockExclusive(&disk_lock);
}

static void end_child()
{
    HANDLE child = NULL;
    lock_child_process();
    if (launcher_state.child_process != NULL) {
        DuplicateHandle(GetCurrentProcess(), launcher_state.child_process, GetCurrentProcess(), &child, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
    }
    unlock_child_process();
    if (child == NULL) {
        return;
    }
    if (WaitForSingleObject(child, child_grace_ms) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    CloseHandle(child);
}

static void delete_target_directory()
{
    SHFILEOPSTRUCTW request;
    memset(&request, 0, sizeof request);
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = delete_list;
    request.pTo = L"";
    request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
}

void clean_up()
{
    AcquireSRWLockExclusive(&cleanup_lock);
    end_child();
    if (launcher_state.extraction_started) {
        // target_directory never changes after phase 1; the list's second
        // NUL comes from the zeroed tail of delete_list.
        wcscpy(delete_list, launcher_state.target_directory);
        delete_target_directory();
        for (int attempt = 1; attempt < delete_attempts; attempt++) {
            DWORD attributes = GetFileAttributesW(launcher_state.target_directory);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                break;
            }
            Sleep(delete_pause_ms);
            delete_target_directory();
        }
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        take_over_tree();
        clean_up();
        break;
    default:
        break;
    }
    // The event goes on to the next handler, and in the end to the system's
    // default handling, which ends the process.
    return FALSE;
}
