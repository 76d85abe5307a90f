// The console and session events that end a run early, and what each one
// does to the program and its folder. Who ends the run when an event and
// the main thread's ordinary end meet: run_end.h.
#pragma once

#include <windows.h>

// What every event's clean-up does before anything else: main.cpp passes
// the sweep's stop (launcher/windows/sweep/), so that the end of the run
// waits for no sweep, without this room depending on the one above it.
// Called once, before the console handler and the end-of-session thread
// exist.
void prepare_clean_up(void (*first_step)());

// The clean-up for an event that ends the run early, callable from any
// thread (the console control thread, or the end-of-session window's) and
// more than once:
//   CTRL_C_EVENT, CTRL_BREAK_EVENT: the program's tree has 5 seconds to
//     end, then every process of it is ended with STATUS_CONTROL_C_EXIT,
//     and the folder goes.
//   CTRL_CLOSE_EVENT: the same with 2 seconds, and 1 second of removal
//     retries: Windows ends the process about 5 seconds after the event.
//   CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT (and the end-of-session
//     window's WM_ENDSESSION): nothing is ended, Windows asks every program
//     itself; the folder goes when nothing of the tree runs any more, else
//     it is left to the sweep of a later start.
// First the tree is taken from the main thread: from then on it writes
// nothing more into it and never starts the child. Returns false, doing
// nothing, for any other event.
bool clean_up_for_event(DWORD event);

// The console control callback: clean_up_for_event, then the end of the
// process with STATUS_CONTROL_C_EXIT (after a log-off or shutdown event, the
// next handler, whose default ends it). After the ordinary end has been
// claimed, the event is only marked, and the main thread ends the process
// with that status once its clean-up is done.
BOOL WINAPI console_control_handler(DWORD event);

// Restart Manager closes one program (WM_ENDSESSION with
// ENDSESSION_CLOSEAPP): the session goes on, so nothing is ended; the close
// is passed on to the program's windows (process_tree/), and the run ends
// the ordinary way once the child has ended.
void ask_program_to_close();

// The windowed launcher, attached to the console it was started from: an
// interrupt typed there is meant for whatever else runs in it, never for
// the GUI program, and is ignored (the handler answers it itself).
void ignore_console_interrupts();
