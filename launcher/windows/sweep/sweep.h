// The sweep: each start removes what earlier starts (of any package) left
// in the temporary folder it unpacks into, when their launcher was killed,
// crashed or lost its power before its clean-up, or could not remove
// everything then. It takes only
//
//   - folders named exactly like a per-run folder, "onefile_" digits "_"
//     digits (the process id and the FILETIME count of the start), and
//     files named exactly like a splash feedback file,
//     "onefile_" digits "_splash_feedback.tmp" (format/run_names.h);
//   - that are a real folder (or a plain file of one name) owned by the
//     current user, checked through a handle opened without following a
//     link: a link, a junction or anything else is left alone, never
//     followed and never deleted through;
//   - a folder only when it carries the mark (format/run_names.h): a plain
//     file of the current user's (or, for an elevated start, the
//     Administrators group's) with one name, "onefile-run.mark", directly
//     inside it, holding exactly the mark's bytes (run_mark/run_mark.h,
//     the rule the folder waiter applies too). A launcher
//     writes it right after making its folder, and only when its child
//     gets the folder's hold; other software's folders of the same name
//     shape, and folders whose use the sweep cannot tell, are never
//     touched. The mark is removed last (tree_walk/remove_tree.h), so a
//     folder emptied in part still carries it;
//   - older than the grace hour: the time in the folder's name (the
//     feedback file's creation time) is more than an hour ago, so a failed
//     start's folder stays a while for inspection;
//   - that nothing of the start that made it still uses: its launcher no
//     longer runs (no process with the id of the name that started before
//     the folder's time), and no process holds the folder open for reading
//     (the launcher's and its child's hold,
//     launcher/windows/run_folder/run_folder_hold.h; a program's current
//     directory or open listing too).
//
// Each candidate is opened first gently (attributes and owner only, sharing
// everything), which no holder's sharing or opportunistic lock can make
// wait, and judged through that handle; only then is it opened for
// removal, and removed when that open reached the same file.
//
// It runs on a thread of its own at background priority, from a second
// after the child has started, and removes at most sweep_entry_budget
// entries per start; what it did not reach waits for the next start. At the
// ordinary end of a run it gets up to hurry_budget_ms more (starting at once
// when the program ended within that second, so short runs sweep too);
// then, or at once when an event ends the run, it stops before its next
// entry. Packages packed with --no-sweep (resource 31,
// format/resource_ids.h) do not sweep.
#pragma once

#include <windows.h>

enum {
    // Entries (files and folders) removed per start, at most.
    sweep_entry_budget = 10000,
    // What the ordinary end of a run gives the sweep, at most, counted
    // from hurry_sweep; putting down the entry it is on comes on top, so
    // the exit is held up by about 100 ms at most.
    hurry_budget_ms = 80,
};

// After the child has started (main thread): starts the sweep's thread,
// unless the package was packed with --no-sweep.
void start_sweep();

// At the ordinary end of a run (main thread): a sweep still waiting for its
// start begins now; finish_sweep lets it go on until hurry_budget_ms after
// this call, then stops it.
void hurry_sweep();
void finish_sweep();

// Asks the sweep to stop after the entry it is on and waits for it; any
// thread, any number of times. Every clean-up runs it first (main.cpp
// hands it to prepare_clean_up, run_end/events.h).
void stop_sweep();

// One sweep of folder, on the calling thread (what the thread runs).
// Stops when *stop is nonzero or *budget reaches zero.
void sweep_temporary_folder(const wchar_t* folder, volatile LONG* stop, LONG* budget);
