// The clean-up for console and session events.
#include "launcher/windows/run_end/events.h"

#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/run_end.h"
#include "launcher/windows/run_end/timings.h"
#include "launcher/windows/run_folder/folder_end.h"

// Set before any other thread runs; read only afterwards.
static void (*first_step)();

static volatile LONG interrupts_ignored;

void prepare_clean_up(void (*step)())
{
    first_step = step;
    prepare_run_end();
}

void ignore_console_interrupts()
{
    InterlockedExchange(&interrupts_ignored, 1);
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
    HANDLE child;
    if (!take_run_for_event(&child)) {
        // Windows asks the launcher after its program: the end of the
        // session often comes just as the program has ended and the main
        // thread removes the folder. The answer waits for that removal, so
        // that the process is not ended half-way through it.
        if (kind == session_event) {
            wait_for_ordinary_clean_up(session_wait_ms);
        }
        return event_left_to_main_thread;
    }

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
    if (may_touch_disk && tree_ended) {
        remove_run_folder_for_event(attempts, clean_up_lock_wait_ms);
    }
    finish_event_clean_up();
    return event_cleaned_up;
}

void ask_program_to_close()
{
    HANDLE child = duplicate_published_child();
    close_process_tree_windows(child);
    if (child != NULL) {
        CloseHandle(child);
    }
}

bool clean_up_for_event(DWORD event)
{
    return handle_event(event) != event_ignored;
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
