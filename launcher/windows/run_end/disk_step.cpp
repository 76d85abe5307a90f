// The disk-step lock between the main thread and an event's clean-up.
#include "launcher/windows/run_end/disk_step.h"

#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/run_end/run_end.h"
#include "launcher/windows/run_end/timings.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/system/bounded_lock.h"

static SRWLOCK disk_lock = SRWLOCK_INIT;

// Guarded by disk_lock.
static bool tree_taken_over;
static HANDLE open_file = INVALID_HANDLE_VALUE;
// The thread in a disk step, or 0.
static volatile DWORD disk_step_thread;

static volatile LONG fatal_error_reported;
// Guarded by disk_lock.
static bool (*tree_writers_stop)();

void begin_disk_step()
{
    AcquireSRWLockExclusive(&disk_lock);
    if (tree_taken_over) {
        ReleaseSRWLockExclusive(&disk_lock);
        end_interrupted_run();
    }
    disk_step_thread = GetCurrentThreadId();
}

void end_disk_step()
{
    if (disk_step_thread == GetCurrentThreadId()) {
        disk_step_thread = 0;
        ReleaseSRWLockExclusive(&disk_lock);
    }
}

void track_open_file(HANDLE file)
{
    open_file = file;
}

void set_tree_writers(bool (*stop_writers)())
{
    tree_writers_stop = stop_writers;
}

void leave_disk_step_for_fatal_error()
{
    InterlockedExchange(&fatal_error_reported, 1);
    // The line may go to a message box that stays up until somebody
    // answers it: an event's clean-up must not wait for it meanwhile.
    end_disk_step();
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

bool take_over_tree()
{
    if (!acquire_lock_within(&disk_lock, take_over_wait_ms)) {
        return false;
    }
    tree_taken_over = true;
    // Writers beside the main thread stop first; one that would not stop
    // leaves the disk to it, as a main thread stuck in a step does.
    bool writers_stopped = tree_writers_stop == NULL || tree_writers_stop();
    if (open_file != INVALID_HANDLE_VALUE) {
        CloseHandle(open_file);
        open_file = INVALID_HANDLE_VALUE;
    }
    // The folders it was filling too: a folder some handle keeps open can
    // be left delete-pending, which keeps the folder above from going.
    if (writers_stopped) {
        close_record_folders();
    }
    bool may_touch_disk = writers_stopped && fatal_error_reported == 0;
    ReleaseSRWLockExclusive(&disk_lock);
    return may_touch_disk;
}
