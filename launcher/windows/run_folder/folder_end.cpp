// Removes the run's folder at the end of a run, or hands it to a folder
// waiter while the program's tree still runs.
#include "launcher/windows/run_folder/folder_end.h"

#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/folder_waiter/folder_waiter.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/run_folder/run_folder_hold.h"
#include "launcher/windows/system/bounded_lock.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/tree_walk/remove_with_retries.h"

enum {
    // At the end of an ordinary run, what else of the tree still runs gets
    // this long to end with the child (a console host that goes with its
    // last client) before the folder is handed to a waiter.
    tree_settle_ms = 100,
};

static SRWLOCK cleanup_lock = SRWLOCK_INIT;

// Guarded by cleanup_lock: the folder is a waiter's to remove.
static bool folder_handed_to_waiter;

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
// running program. A cache staging folder run from alone is no per-run
// folder, which a waiter would refuse (folder_waiter/held_folder.h): it
// stays for the cache's clean-up of a later start, which takes staging
// folders of starts that have ended once nothing holds them.
static void hand_folder_to_waiter()
{
    HANDLE hold = take_run_folder_hold();
    if (hold == NULL) {
        hold = InterlockedExchangePointer((void* volatile*)&launcher_state.target_hold, NULL);
    }
    folder_handed_to_waiter = true;
    if (current_folder_life() == folder_run_made) {
        start_folder_waiter(process_tree_job(), launcher_state.target_directory, hold);
    }
    if (hold != NULL) {
        CloseHandle(hold);
    }
    close_target_hold();
}

void end_run_folder(void (*end_child)(), int attempts)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    end_child();
    if (clean_up_removes_folder(current_folder_life()) && !folder_handed_to_waiter &&
        !wait_for_process_tree(NULL, tree_settle_ms)) {
        hand_folder_to_waiter();
    } else {
        remove_target_folder(attempts);
    }
    ReleaseSRWLockExclusive(&cleanup_lock);
}

void remove_run_folder_for_event(int attempts, DWORD lock_wait_ms)
{
    if (acquire_lock_within(&cleanup_lock, lock_wait_ms)) {
        remove_target_folder(attempts);
        ReleaseSRWLockExclusive(&cleanup_lock);
    }
}

bool remove_other_tree(const wchar_t* directory)
{
    AcquireSRWLockExclusive(&cleanup_lock);
    bool removed = remove_directory_tree(directory);
    ReleaseSRWLockExclusive(&cleanup_lock);
    return removed;
}
