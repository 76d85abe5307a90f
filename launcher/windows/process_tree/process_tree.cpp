#include "launcher/windows/process_tree/process_tree.h"

enum {
    // How often a wait looks at the job again.
    poll_ms = 20,
};

// Set once by the main thread before the child is published, read by any
// thread after.
static HANDLE volatile job;

bool make_process_tree()
{
    HANDLE made = CreateJobObjectW(NULL, NULL);
    if (made == NULL) {
        return false;
    }
    // A program may start helpers outside the job on purpose; without
    // this flag such a start would fail.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    InterlockedExchangePointer((PVOID volatile*)&job, made);
    return true;
}

void add_to_process_tree(HANDLE child)
{
    if (job != NULL && !AssignProcessToJobObject(job, child)) {
        HANDLE dropped = InterlockedExchangePointer((PVOID volatile*)&job, NULL);
        CloseHandle(dropped);
    }
}

HANDLE process_tree_job()
{
    return job;
}

static bool child_runs(HANDLE child)
{
    return child != NULL && WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
}

bool process_tree_runs(HANDLE child)
{
    if (job != NULL) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
        if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                      NULL)) {
            return accounting.ActiveProcesses > 0;
        }
    }
    return child_runs(child);
}

bool wait_for_process_tree(HANDLE child, DWORD wait_ms)
{
    ULONGLONG start = GetTickCount64();
    for (;;) {
        if (!process_tree_runs(child)) {
            return true;
        }
        ULONGLONG waited = GetTickCount64() - start;
        if (waited >= wait_ms) {
            return false;
        }
        DWORD slice = (DWORD)(wait_ms - waited) < (DWORD)poll_ms ? (DWORD)(wait_ms - waited) : (DWORD)poll_ms;
        // The child's end is seen at once; the rest of the tree within a
        // slice.
        if (child_runs(child)) {
            WaitForSingleObject(child, slice);
        } else {
            Sleep(slice);
        }
    }
}

void end_process_tree(HANDLE child, UINT status)
{
    if (job != NULL) {
        TerminateJobObject(job, status);
    }
    // Also when there is a job: a child that could not be put in it.
    if (child_runs(child)) {
        TerminateProcess(child, status);
    }
}

enum {
    // Process ids read from the job at once; a tree with more processes
    // has the windows of the first ones closed.
    listed_process_capacity = 1024,
};

// The job's process ids, read once per walk over the windows, or the
// child's alone.
struct window_search {
    DWORD count;
    ULONG_PTR ids[listed_process_capacity];
};

// One for the close, which any thread may run, one for the splash's
// question on the main thread.
static window_search closing;
static window_search showing;

static void list_tree_processes(window_search* search, HANDLE child)
{
    search->count = 0;
    if (job != NULL) {
        // The list from the job itself: no handle on each process is
        // needed (IsProcessInJob asks for one that Wine 8 grants only with
        // full query rights).
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST header;
            ULONG_PTR more[listed_process_capacity - 1];
        } list;
        if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &list, sizeof list, NULL) ||
            GetLastError() == ERROR_MORE_DATA) {
            for (DWORD i = 0; i < list.header.NumberOfProcessIdsInList && i < listed_process_capacity; i++) {
                search->ids[search->count++] = list.header.ProcessIdList[i];
            }
            return;
        }
    }
    if (child != NULL && GetProcessId(child) != 0) {
        search->ids[search->count++] = GetProcessId(child);
    }
}

static bool process_is_in_tree(const window_search* search, DWORD process_id)
{
    for (DWORD i = 0; i < search->count; i++) {
        if (search->ids[i] == process_id) {
            return true;
        }
    }
    return false;
}

static BOOL CALLBACK close_window_of_tree(HWND window, LPARAM)
{
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id != GetCurrentProcessId() && IsWindowVisible(window) && process_is_in_tree(&closing, process_id)) {
        // Posted, not sent: a program that asks about unsaved work keeps
        // its dialog up without holding up the launcher's window.
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

void close_process_tree_windows(HANDLE child)
{
    list_tree_processes(&closing, child);
    EnumWindows(close_window_of_tree, 0);
}

// Stops the walk (FALSE) at the first visible window of the tree.
static BOOL CALLBACK find_window_of_tree(HWND window, LPARAM found)
{
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id != GetCurrentProcessId() && IsWindowVisible(window) && process_is_in_tree(&showing, process_id)) {
        *(bool*)found = true;
        return FALSE;
    }
    return TRUE;
}

bool process_tree_shows_window(HANDLE child)
{
    list_tree_processes(&showing, child);
    bool found = false;
    EnumWindows(find_window_of_tree, (LPARAM)&found);
    return found;
}

void adopt_process_tree(HANDLE inherited_job)
{
    InterlockedExchangePointer((PVOID volatile*)&job, inherited_job);
}
