// Which thread ends the run, and the ordinary end of the main thread.
#include "launcher/windows/run_end/run_end.h"

#include "launcher/windows/base/state.h"
#include "launcher/windows/run_end/timings.h"
#include "launcher/windows/run_folder/folder_end.h"

static SRWLOCK child_lock = SRWLOCK_INIT;

// Set (manual reset) each time an event's clean-up has finished.
static HANDLE event_clean_up_done;
// Set (manual reset) when the ordinary clean-up has finished.
static HANDLE ordinary_clean_up_done;

// Guarded by child_lock.
static bool event_has_run;
static bool ordinary_end_claimed;

static volatile LONG interrupted;

void prepare_run_end()
{
    event_clean_up_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    ordinary_clean_up_done = CreateEventW(NULL, TRUE, FALSE, NULL);
}

void lock_child_process()
{
    AcquireSRWLockExclusive(&child_lock);
}

void unlock_child_process()
{
    ReleaseSRWLockExclusive(&child_lock);
}

bool child_may_start()
{
    return !event_has_run;
}

bool claim_ordinary_end()
{
    lock_child_process();
    bool ordinary = !event_has_run;
    if (ordinary) {
        ordinary_end_claimed = true;
    }
    unlock_child_process();
    return ordinary;
}

bool run_was_interrupted()
{
    return interrupted != 0;
}

void end_interrupted_run()
{
    lock_child_process();
    bool wait = event_has_run;
    unlock_child_process();
    if (wait && event_clean_up_done != NULL) {
        WaitForSingleObject(event_clean_up_done, run_end_wait_ms);
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

uint32_t final_exit_status(uint32_t child_status)
{
    if (run_was_interrupted()) {
        end_interrupted_run();
    }
    return child_status;
}

// With child_lock held.
static HANDLE duplicate_child()
{
    HANDLE child = NULL;
    if (launcher_state.child_process != NULL) {
        DuplicateHandle(GetCurrentProcess(), launcher_state.child_process, GetCurrentProcess(), &child, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    return child;
}

HANDLE duplicate_published_child()
{
    lock_child_process();
    HANDLE child = duplicate_child();
    unlock_child_process();
    return child;
}

bool take_run_for_event(HANDLE* child)
{
    // One decision, under the lock the child is published under: either
    // the main thread has claimed the ordinary end, or from here on it
    // never resumes a child it has not published.
    lock_child_process();
    InterlockedExchange(&interrupted, 1);
    if (ordinary_end_claimed) {
        unlock_child_process();
        *child = NULL;
        return false;
    }
    event_has_run = true;
    *child = duplicate_child();
    unlock_child_process();
    return true;
}

void wait_for_ordinary_clean_up(DWORD wait_ms)
{
    if (ordinary_clean_up_done != NULL) {
        WaitForSingleObject(ordinary_clean_up_done, wait_ms);
    }
}

void finish_event_clean_up()
{
    if (event_clean_up_done != NULL) {
        SetEvent(event_clean_up_done);
    }
}

static void end_child()
{
    HANDLE child = duplicate_published_child();
    if (child == NULL) {
        return;
    }
    if (WaitForSingleObject(child, child_grace_ms) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    CloseHandle(child);
}

void clean_up()
{
    // The supervision has closed the child's handle by now; a child still
    // published here is given its grace first, with the folder's lock held.
    end_run_folder(end_child, delete_attempts);
    if (ordinary_clean_up_done != NULL) {
        SetEvent(ordinary_clean_up_done);
    }
}
