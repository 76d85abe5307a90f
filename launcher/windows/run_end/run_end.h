// Who ends the run, decided under the lock the child is published under.
//
// The main thread claims the ordinary end once the child has ended
// (claim_ordinary_end); an event's clean-up (events.h) claims it for
// itself when it comes first. Whichever is second gives way: an event after
// the ordinary end only marks the run interrupted (the main thread finishes
// the clean-up and then ends with STATUS_CONTROL_C_EXIT; an end of the
// session waits up to 4 s for that clean-up before it answers); a main
// thread after an event's clean-up began writes nothing more, starts no
// child, and ends the process with STATUS_CONTROL_C_EXIT once that clean-up
// is done (end_interrupted_run). Every wait of one thread for the other is
// bounded (timings.h).
#pragma once

#include <windows.h>

#include <stdint.h>

// Makes the signals the two sides wait on; once, before any event can come.
void prepare_run_end();

// The end of an ordinary run (main thread): gives a child that is still
// running 5 seconds, ends it, and removes the target directory (21
// attempts, 100 ms apart) or hands it to a folder waiter
// (run_folder/folder_end.h).
void clean_up();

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

// The child's handle is published and withdrawn under this lock; the
// event's clean-up works on a duplicate, so no thread ever uses a handle
// another has closed. The main thread decides under it whether the
// suspended child runs (child_may_start).
void lock_child_process();
void unlock_child_process();

// Under the child lock (main thread): false when an event's clean-up has
// begun, and the suspended child must never run.
bool child_may_start();

// A duplicate of the published child's handle, or NULL; the caller closes
// it. Takes the child lock.
HANDLE duplicate_published_child();

// An event's clean-up, first of all (any thread): marks the run
// interrupted and, unless the main thread has claimed the ordinary end
// (false), takes the run: from then on the main thread never resumes a
// child it has not published. *child: a duplicate of the child's handle,
// or NULL, for the caller to close.
bool take_run_for_event(HANDLE* child);

// An event that came after the ordinary end was claimed waits (bounded) for
// the main thread's clean-up to finish.
void wait_for_ordinary_clean_up(DWORD wait_ms);

// An event's clean-up has finished; a main thread in end_interrupted_run
// may end the process.
void finish_event_clean_up();
