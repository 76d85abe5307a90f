#include "launcher/windows/run_folder/cleanup.h"

#include "launcher/common/timings.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/folder_waiter/folder_waiter.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/system/bounded_lock.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder_hold.h"

enum {
    // Ctrl+C and Ctrl+Break: the program, whose console processes share the
    // console and got the same event, has 5 seconds to end by itself
    // (launcher/common/timings.h).
    child_grace_ms = onefile::child_grace_ms,
    // Closing the console: Windows ends the process about 5 seconds after
    // the event whatever its handler does, so the program gets 2 seconds,
    // and the removal 1 second of retries, which leaves time for the walks
    // themselves. What still cannot go is left to the sweep of a later
    // start.
    close_grace_ms = 2000,
    close_delete_attempts = 11,
    delete_attempts = 21,
    delete_pause_ms = 100,
    // Once the tree is ended, how long its processes get to be gone: a
    // folder cannot go while a program's image in it is mapped.
    tree_end_wait_ms = 2000,
    // An event's waits for the main thread: to leave a disk step (a write
    // stuck in the file system), to finish the ordinary clean-up of a big
    // tree. Past them the event's clean-up leaves the disk alone.
    take_over_wait_ms = 3000,
    clean_up_lock_wait_ms = 10000,
    // The main thread's wait for an event's clean-up, which bounds each of
    // its own steps.
    run_end_wait_ms = 30000,
    // The end of the session that comes while the main thread finishes an
    // ordinary run: how long the end-of-session message waits for that
    // clean-up, inside the 5 s Windows gives a program to answer it (once
    // answered, the process may be ended at any moment).
    session_wait_ms = 4000,
    // At the end of an ordinary run, what else of the tree still runs gets
    // this long to end with the child (a console host that goes with its
    // last client) before the folder is handed to a waiter.
    tree_settle_ms = 100,
};

static SRWLOCK cleanup_lock = SRWLOCK_INIT;
static SRWLOCK disk_lock = SRWLOCK_INIT;
static SRWLOCK child_lock = SRWLOCK_INIT;

// Set before any other thread runs; read only afterwards.
static void (*first_step)();
// Set (manual reset) each time an event's clean-up has finished.
static HANDLE event_clean_up_done;
// Set (manual reset) when the ordinary clean-up has finished.
static HANDLE ordinary_clean_up_done;

// Guarded by disk_lock.
static bool tree_taken_over;
static HANDLE open_file = INVALID_HANDLE_VALUE;
// The thread in a disk step, or 0.
static volatile DWORD disk_step_thread;

// Guarded by child_lock.
static bool event_has_run;
static bool ordinary_end_claimed;

// Guarded by cleanup_lock: the folder is a waiter's to remove.
static bool folder_handed_to_waiter;

static volatile LONG interrupted;
static volatile LONG fatal_error_reported;
static volatile LONG interrupts_ignored;

void prepare_clean_up(void (*step)())
{
    first_step = step;
    event_clean_up_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    ordinary_clean_up_done = CreateEventW(NULL, TRUE, FALSE, NULL);
}

void ignore_console_interrupts()
{
    InterlockedExchange(&interrupts_ignored, 1);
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

// After this the main thread writes nothing more into the target tree, and
// the file it was writing is closed so that the delete can remove it.
// False when the clean-up must leave the disk alone: the main thread did
// not leave its disk step in time, or a fatal error is being reported
// (which leaves everything as it is).
static bool take_over_tree()
{
    if (!acquire_lock_within(&disk_lock, take_over_wait_ms)) {
        return false;
    }
    tree_taken_over = true;
    if (open_file != INVALID_HANDLE_VALUE) {
        CloseHandle(open_file);
        open_file = INVALID_HANDLE_VALUE;
    }
    // The folders it was filling too: a folder some handle keeps open can
    // be left delete-pending, which keeps the folder above from going.
    close_record_folders();
    bool may_touch_disk = fatal_error_reported == 0;
    ReleaseSRWLockExclusive(&disk_lock);
    return may_touch_disk;
}

// A duplicate of the child's handle, or NULL; the caller closes it.
static HANDLE duplicate_child()
{
    HANDLE child = NULL;
    if (launcher_state.child_process != NULL) {
        DuplicateHandle(GetCurrentProcess(), launcher_state.child_process, GetCurrentProcess(), &child, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    return child;
}

bool remove_tree_with_retries(const wchar_t* directory, int attempts)
{
    // The tree is removed by walking it rather than through the shell's
    // SHFileOperationW: that gives up on paths of MAX_PATH units or more,
    // which unpacking and the child can create, and Wine's version then
    // deletes the contents of the current directory instead.
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (attempt > 0) {
            Sleep(delete_pause_ms);
        }
        // Done only once the name is gone: a delete that another process's
        // handle keeps pending (under Wine, the hidden console host of a
        // windowless console child holds the handles it inherited for a
        // moment after the child) is waited for within the same attempts.
        // On Windows a delete-pending folder reads as gone at once.
        remove_directory_tree(directory);
        DWORD attributes = GetFileAttributesW(directory);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return true;
        }
    }
    return false;
}

static void close_target_hold()
{
    HANDLE hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
    if (hold != NULL) {
        CloseHandle(hold);
    }
}

// With cleanup_lock held. The child has ended: the folder is no longer in
// use, and the hold must not keep it from being deleted.
static void remove_target_folder(int attempts)
{
    release_run_folder();
    // A directory at the target's name that this launcher did not make
    // (another user's, or a link to one) is never walked, nor one handed
    // to the cache or to a waiter.
    if (!clean_up_removes_folder(current_folder_life()) || folder_handed_to_waiter) {
        return;
    }
    close_target_hold();
    remove_tree_with_retries(launcher_state.target_directory, attempts);
}

// With cleanup_lock held, at the end of an ordinary run while processes of
// the program's tree still run: the folder goes to a waiter that removes
// it once they have ended. It keeps the folder held meanwhile, with the
// launcher's own hold, which it inherits. Should no waiter start, the
// folder stays for the sweep of a later start: never is it removed under a
// running program.
static void hand_folder_to_waiter()
{
    HANDLE hold = take_run_folder_hold();
    if (hold == NULL) {
        hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
    }
    folder_handed_to_waiter = true;
    start_folder_waiter(process_tree_job(), launcher_state.target_directory, hold);
    if (hold != NULL) {
        CloseHandle(hold);
    }
    close_target_hold();
}

static void end_child(DWORD grace_ms)
{
    lock_child_process();
    HANDLE child = duplicate_child();
    unlock_child_process();
    if (child == NULL) {
        return;
    }
    if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) {
        TerminateProcess(child, 0);
    }
    CloseHandle(child);
}

void clean_up()
{
    AcquireSRWLockExclusive(&cleanup_lock);
    // The supervision has closed the child's handle by now; a child still
    // published here is given its grace first.
    end_child(child_grace_ms);
    if (clean_up_removes_folder(current_folder_life()) && !folder_handed_to_waiter &&
        !wait_for_process_tree(NULL, tree_settle_ms)) {
        hand_folder_to_waiter();
    } else {
        remove_target_folder(delete_attempts);
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
    if (ordinary_clean_up_done != NULL) {
        SetEvent(ordinary_clean_up_done);
    }
}

enum event_kind {
    not_an_event,
    interrupt_event,
    close_event,
    session_event,
};

static event_kind kind_of(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return interrupt_event;
    case CTRL_CLOSE_EVENT:
        return close_event;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return session_event;
    default:
        return not_an_event;
    }
}

enum event_outcome {
    event_ignored,
    event_cleaned_up,
    // The main thread had claimed the ordinary end: it finishes the run.
    event_left_to_main_thread,
};

static event_outcome handle_event(DWORD event)
{
    event_kind kind = kind_of(event);
    if (kind == not_an_event) {
        return event_ignored;
    }
    // The sweep of old folders puts down the entry it is on: the end of the
    // run waits for nothing else.
    if (first_step != NULL) {
        first_step();
    }
    // One decision, under the lock the child is published under: either
    // the main thread has claimed the ordinary end, or from here on it
    // never resumes a child it has not published.
    lock_child_process();
    InterlockedExchange(&interrupted, 1);
    if (ordinary_end_claimed) {
        unlock_child_process();
        // Windows asks the launcher after its program: the end of the
        // session often comes just as the program has ended and the main
        // thread removes the folder. The answer waits for that removal, so
        // that the process is not ended half-way through it.
        if (kind == session_event && ordinary_clean_up_done != NULL) {
            WaitForSingleObject(ordinary_clean_up_done, session_wait_ms);
        }
        return event_left_to_main_thread;
    }
    event_has_run = true;
    HANDLE child = duplicate_child();
    unlock_child_process();

    // From here on the main thread neither writes into the tree nor starts
    // the child (see begin_disk_step).
    bool may_touch_disk = take_over_tree();
    int attempts = delete_attempts;
    bool tree_ended;
    if (kind == session_event) {
        // Windows asks every program at the end of a session, this
        // launcher after its child (session_end/): ending the program here
        // would lose its unsaved work. Whatever still runs keeps the
        // folder; a later start's sweep removes it.
        tree_ended = !process_tree_runs(child);
        attempts = close_delete_attempts;
    } else {
        tree_ended = wait_for_process_tree(child, kind == interrupt_event ? child_grace_ms : close_grace_ms);
        if (!tree_ended) {
            end_process_tree(child, STATUS_CONTROL_C_EXIT);
            tree_ended = wait_for_process_tree(child, tree_end_wait_ms);
        }
        if (kind == close_event) {
            attempts = close_delete_attempts;
        }
    }
    if (child != NULL) {
        CloseHandle(child);
    }
    if (may_touch_disk && tree_ended && acquire_lock_within(&cleanup_lock, clean_up_lock_wait_ms)) {
        remove_target_folder(attempts);
        ReleaseSRWLockExclusive(&cleanup_lock);
    }
    if (event_clean_up_done != NULL) {
        SetEvent(event_clean_up_done);
    }
    return event_cleaned_up;
}

void ask_program_to_close()
{
    lock_child_process();
    HANDLE child = duplicate_child();
    unlock_child_process();
    close_process_tree_windows(child);
    if (child != NULL) {
        CloseHandle(child);
    }
}

bool clean_up_for_event(DWORD event)
{
    return handle_event(event) != event_ignored;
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
    if (interrupts_ignored != 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        return TRUE;
    }
    switch (handle_event(event)) {
    case event_left_to_main_thread:
        // The main thread is finishing the run: it ends the process, with
        // STATUS_CONTROL_C_EXIT, once its clean-up is done.
        return TRUE;
    case event_cleaned_up:
        // The interrupted run's status, whatever the system's default
        // handling would give (Windows gives this one; Wine 8 gives 0).
        if (kind_of(event) != session_event) {
            ExitProcess(STATUS_CONTROL_C_EXIT);
        }
        return FALSE;
    default:
        // The event goes on to the next handler, and in the end to the
        // system's default handling.
        return FALSE;
    }
}
