#include "launcher/process_tree/process_tree.h"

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

struct window_search {
    HANDLE child;
    DWORD child_id;
};

static bool process_is_in_tree(DWORD process_id, const window_search* search)
{
    if (job == NULL) {
        return process_id == search->child_id && search->child_id != 0;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == NULL) {
        return false;
    }
    BOOL in_job = FALSE;
    bool in_tree = IsProcessInJob(process, job, &in_job) && in_job;
    CloseHandle(process);
    return in_tree;
}

static BOOL CALLBACK close_window_of_tree(HWND window, LPARAM parameter)
{
    const window_search* search = (const window_search*)parameter;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id != GetCurrentProcessId() && IsWindowVisible(window) && process_is_in_tree(process_id, search)) {
        // Posted, not sent: a program that asks about unsaved work keeps
        // its dialog up without holding up the launcher's window.
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

void close_process_tree_windows(HANDLE child)
{
    window_search search = {child, child != NULL ? GetProcessId(child) : 0};
    EnumWindows(close_window_of_tree, (LPARAM)&search);
}

void adopt_process_tree(HANDLE inherited_job)
{
    InterlockedExchangePointer((PVOID volatile*)&job, inherited_job);
}
