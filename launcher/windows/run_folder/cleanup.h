// Removal of the target directory at the end of a run and on console and
// session events, and the hand-over rules that let an event's thread do it
// safely while the main thread unpacks, starts the child or supervises it.
//
// Who ends the run. The main thread claims the ordinary end once the child
// has ended (claim_ordinary_end); an event's clean-up claims it for itself
// when it comes first. Whichever is second gives way: an event after the
// ordinary end only marks the run interrupted (the main thread finishes the
// clean-up and then ends with STATUS_CONTROL_C_EXIT; an end of the session
// waits up to 4 s for that clean-up before it answers); a main thread after
// an event's clean-up began writes nothing more, starts no child, and ends
// the process with STATUS_CONTROL_C_EXIT once that clean-up is done
// (end_interrupted_run). Every wait of one thread for the other is bounded.
#pragma once

#include <windows.h>

#include <stdint.h>

// What every event's clean-up does before anything else: main.cpp passes
// the sweep's stop (launcher/windows/sweep/), so that the end of the run waits for
// no sweep, without this folder depending on the one above it. Called
// once, before the console handler and the end-of-session thread exist.
void prepare_clean_up(void (*first_step)());

// The end of an ordinary run (main thread): gives a child that is still
// running 5 seconds, ends it, and removes the target directory (21
// attempts, 100 ms apart) unless it is not this run's to remove. When
// other processes of the program's tree (process_tree/) still run, the
// folder is handed to a folder waiter instead (folder_waiter/), which
// removes it once the last of them has ended.
void clean_up();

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

// Main thread, once the child has ended: true when the run ends the
// ordinary way; false when an event's clean-up has begun (the caller then
// calls end_interrupted_run).
bool claim_ordinary_end();

// Whether an event has marked the run interrupted (any thread).
bool run_was_interrupted();

// Main thread, when an event's clean-up has the run: waits for it (bounded)
// and ends the process with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_interrupted_run();

// The launcher's exit status: the child's, or STATUS_CONTROL_C_EXIT when an
// event interrupted the run (then it does not return).
uint32_t final_exit_status(uint32_t child_status);

// Removes a tree other than the target directory (folders the cache leaves
// behind), one attempt. Serialised with clean_up, which may run on the
// console thread at the same time: both walk with the same buffers.
bool remove_other_tree(const wchar_t* directory);

// Removes directory and everything in it, trying again attempts times,
// 100 ms apart, while anything of it stays. True when it is gone.
bool remove_tree_with_retries(const wchar_t* directory, int attempts);

// Main thread, around every step that touches the target tree (creating
// directories and a file, writing a chunk, closing the file, starting the
// child). Once an event has taken the tree over, begin_disk_step never
// returns: the main thread ends the run (end_interrupted_run).
void begin_disk_step();
void end_disk_step();
// The file being unpacked, so that a take-over closes it before deleting.
// Only called between begin_disk_step and end_disk_step.
void track_open_file(HANDLE file);

// A fatal error is being reported (the fatal routines call it first, on
// the failing thread): a disk step that thread is in is let go, so no lock
// is held while a message box is up, and an event's clean-up from then on
// leaves the disk as the fatal error leaves it.
void leave_disk_step_for_fatal_error();

// Phase 5, as a disk step of its own: the folder the extraction makes is
// the clean-up's from the moment it exists (folder_life.h).
void mark_extraction_started();

// The child's handle is published and withdrawn under this lock; the
// event's clean-up works on a duplicate, so no thread ever uses a handle
// another has closed. The main thread decides under it whether the
// suspended child runs (child_may_start).
void lock_child_process();
void unlock_child_process();

// Under the child lock (main thread): false when an event's clean-up has
// begun, and the suspended child must never run.
bool child_may_start();
