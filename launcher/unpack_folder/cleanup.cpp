#include "launcher/unpack_folder/cleanup.h"

#include "launcher/folder_life.h"
#include "launcher/state.h"
#include "launcher/tree_walk/remove_tree.h"
#include "launcher/unpack_folder/run_folder_hold.h"

enum {
    // Ctrl+C and Ctrl+Break: the child, which shares the console and got
    // the same event, has 5 seconds to end by itself.
    child_grace_ms = 5000,
    // Closing the console (and log-off, shut-down): Windows ends the
    // process about 5 seconds after the event whatever its handler does, so
    // the child gets 2 seconds, and the removal 1 second of retries, which
    // leaves time for the walks themselves. What still cannot go is left
    // to the sweep of a later start.
    close_grace_ms = 2000,
    close_delete_attempts = 11,
    delete_attempts = 21,
    delete_pause_ms = 100,
};

static SRWLOCK cleanup_lock = SRWLOCK_INIT;
static SRWLOCK disk_lock = SRWLOCK_INIT;
static SRWLOCK child_lock = SRWLOCK_INIT;

// Set before any other thread runs; read only afterwards.
static void (*first_step)();

// Guarded by disk_lock.
static bool tree_taken_over;
static HANDLE open_file = INVALID_HANDLE_VALUE;

void set_clean_up_first_step(void (*step)())
{
    first_step = step;
}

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
    // A run without a cache folder announces the folder the extraction is
    // to make; the cache's staging folder was made (and announced) already.
    if (current_folder_life() == folder_none) {
        move_folder_life(folder_run_pending);
    }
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

static void end_child(DWORD grace_ms)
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
    if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    CloseHandle(child);
}

static void clean_up_with(DWORD grace_ms, int attempts)
{
    // The sweep of old folders puts down the entry it is on: the end of the
    // run waits for nothing else.
    if (first_step != NULL) {
        first_step();
    }
    AcquireSRWLockExclusive(&cleanup_lock);
    end_child(grace_ms);
    // The child has ended: the folder is no longer in use, and the hold
    // must not keep it from being deleted.
    release_run_folder();
    // A directory at the target's name that this launcher did not make
    // (another user's, or a link to one) is never walked, nor one handed
    // to the cache.
    if (clean_up_removes_folder(current_folder_life())) {
        HANDLE hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
        if (hold != NULL) {
            CloseHandle(hold);
        }
        // The tree is removed by walking it rather than through the shell's
        // SHFileOperationW: that gives up on paths of MAX_PATH units or
        // more, which unpacking and the child can create, and Wine's version
        // then deletes the contents of the current directory instead.
        for (int attempt = 0; attempt < attempts; attempt++) {
            if (attempt > 0) {
                Sleep(delete_pause_ms);
            }
            // Done only once the name is gone: a delete that another
            // process's handle keeps pending (under Wine, the hidden console
            // host of a windowless console child holds the handles it
            // inherited for a moment after the child) is waited for within
            // the same attempts. On Windows a delete-pending folder reads as
            // gone at once.
            remove_directory_tree(launcher_state.target_directory);
            DWORD attributes = GetFileAttributesW(launcher_state.target_directory);
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
}

void clean_up()
{
    clean_up_with(child_grace_ms, delete_attempts);
}

bool clean_up_for_event(DWORD event)
{
    bool short_limit;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        short_limit = false;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        short_limit = true;
        break;
    default:
        return false;
    }
    // From here on the main thread neither writes into the tree nor starts
    // the child (see begin_disk_step).
    take_over_tree();
    clean_up_with(short_limit ? close_grace_ms : child_grace_ms,
                  short_limit ? close_delete_attempts : delete_attempts);
    return true;
}

bool remove_other_tree(const wchar_t* directory)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    bool removed = remove_directory_tree(directory);
    ReleaseSRWLockExclusive(&cleanup_lock);
    return removed;
}

BOOL WINAPI console_control_handler(DWORD event)
{
    clean_up_for_event(event);
    // The event goes on to the next handler, and in the end to the system's
    // default handling, which ends the process.
    return FALSE;
}
