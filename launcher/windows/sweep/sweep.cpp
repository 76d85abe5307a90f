#include "launcher/windows/sweep/sweep.h"

#include "format/resource_ids.h"
#include "format/run_names.h"
#include "launcher/common/path_tokens.h"
#include "launcher/common/sweep_rules.h"
#include "launcher/windows/package/resources.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/file_time.h"
#include "launcher/windows/system/relative_files.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/system/templates.h"
#include "launcher/windows/run_folder/parent.h"
#include "launcher/windows/run_mark/run_mark.h"

#include <stdint.h>
#include <string.h>

enum {
    listing_size = 65536,
    // How long the end of a run waits for the sweep to put down the entry
    // it is on. A delete that hangs longer (a file system that stalls) is
    // not waited for: the process ends, and the thread with it, between
    // two system calls.
    stop_wait_ms = 1000,
    // The sweep begins this long after the child's start: a process start
    // takes tens of milliseconds on Windows and a few hundred under Wine,
    // whose single server would otherwise serve the sweep's calls and the
    // child's start in turn. A run that ends sooner hurries it (hurry_sweep).
    start_delay_ms = 1000,
};

struct sweep_record {
    HANDLE volatile thread;
    HANDLE stop_event;
    // Set by hurry_sweep: the start delay ends at once.
    HANDLE begin_event;
    ULONGLONG hurried_at;
    volatile LONG stop;
    wchar_t folder[path_capacity];
    BYTE listing[listing_size];
};

static sweep_record sweep;


// Whether the launcher that made something at made_at may still run: a
// process with its id that started no later. A process id is reused, so one
// started afterwards is another program. A process that cannot be asked
// counts as running.
static bool maker_may_run(uint64_t process_id, uint64_t made_at)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)process_id);
    if (process == NULL) {
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    uint64_t started = 0;
    DWORD status = 0;
    bool may_run = !process_start_ticks(process, &started) ||
                   (started <= made_at && GetExitCodeProcess(process, &status) && status == STILL_ACTIVE);
    CloseHandle(process);
    return may_run;
}

// The first, gentle open of what the sweep may remove: attributes and
// owner only, sharing everything, without following a link. Windows checks
// sharing only for opens that ask to read, write, run or delete; one that
// asks for attributes, security and synchronisation alone takes part in no
// sharing check and breaks no opportunistic lock. An open for DELETE that
// does not share reading, by contrast, must wait until a holder of a
// read-handle lock on the folder has let go of it, which someone else
// could make last. The entry is judged through the gentle handle first,
// and only what passes is opened exclusively.
static const ACCESS_MASK gentle_access = READ_CONTROL | FILE_READ_ATTRIBUTES;
static const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the folder open as folder carries the mark (run_mark/run_mark.h).
static bool carries_mark(HANDLE temp, HANDLE folder)
{
    bool carries = carries_run_mark(&sweep_walk, folder);
    // Back to the temporary folder, whose entries are opened next.
    return set_expected_root(&sweep_walk, temp) && carries;
}

// A per-run folder: judged through a gentle handle (a real folder, the
// current user's, carrying the mark), then opened (relative to the
// temporary folder, without following a link) with read access while
// sharing none, which fails while any process holds it open for reading
// (run_folder/run_folder_hold.h), and which must be the folder judged.
// That handle then is the walk's root: the folder is not looked up by name
// again.
static void sweep_run_folder(HANDLE temp, const wchar_t* name, size_t length, uint64_t process_id, uint64_t time,
                             uint64_t now, volatile LONG* stop, LONG* budget)
{
    if (!onefile::is_past_sweep_grace(time, now) || maker_may_run(process_id, time)) {
        return;
    }
    HANDLE gentle = open_entry_under(&sweep_walk, temp, name, length, gentle_access, share_all, FILE_DIRECTORY_FILE);
    if (gentle == NULL) {
        return;
    }
    if (!is_plain_folder(gentle) || !is_handle_owned_by_current_user(gentle) || !carries_mark(temp, gentle)) {
        CloseHandle(gentle);
        return;
    }
    HANDLE folder = open_entry_under(&sweep_walk, temp, name, length, tree_folder_access | READ_CONTROL,
                                     FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_DIRECTORY_FILE);
    // The name may lead elsewhere by now: only the folder judged goes.
    bool same = folder != NULL && is_same_file(gentle, folder) && is_plain_folder(folder);
    CloseHandle(gentle);
    if (!same) {
        if (folder != NULL) {
            CloseHandle(folder);
        }
        return;
    }
    remove_open_tree(&sweep_walk, temp, name, length, folder, stop, budget);
}

// A splash feedback file its child never deleted: a plain file of one name,
// the current user's, made more than an hour ago by a launcher that no
// longer runs (while it runs, its splash may still wait on the file). It is
// judged through a gentle handle, then opened for deletion and deleted if
// that is the same file.
static void sweep_feedback_file(HANDLE temp, const wchar_t* name, size_t length, uint64_t process_id, uint64_t now,
                                LONG* budget)
{
    HANDLE gentle = open_entry_under(&sweep_walk, temp, name, length, gentle_access, share_all,
                                     FILE_NON_DIRECTORY_FILE);
    if (gentle == NULL) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool leftover = is_plain_file(gentle, &information) &&
                    onefile::is_past_sweep_grace(filetime_ticks(information.ftCreationTime), now) &&
                    !maker_may_run(process_id, filetime_ticks(information.ftCreationTime)) &&
                    is_handle_owned_by_current_user(gentle);
    if (leftover) {
        HANDLE file = open_entry_under(&sweep_walk, temp, name, length, DELETE | FILE_READ_ATTRIBUTES, share_all,
                                       FILE_NON_DIRECTORY_FILE);
        if (file != NULL) {
            if (is_same_file(gentle, file) && is_plain_file(file, &information) && delete_by_handle(file)) {
                (*budget)--;
            }
            CloseHandle(file);
        }
    }
    CloseHandle(gentle);
}

void sweep_temporary_folder(const wchar_t* folder, volatile LONG* stop, LONG* budget)
{
    // The temporary folder itself is the user's to name: a link on the way
    // to it is followed, as for unpacking.
    HANDLE temp = CreateFileW(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (temp == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!set_expected_root(&sweep_walk, temp)) {
        CloseHandle(temp);
        return;
    }
    uint64_t now = system_time_ticks();
    bool first = true;
    for (;;) {
        ULONG filled = read_folder_entries(temp, sweep.listing, listing_size, first);
        first = false;
        if (filled == 0) {
            break;
        }
        for (ULONG offset = 0;;) {
            if (*stop != 0 || *budget <= 0) {
                CloseHandle(temp);
                return;
            }
            const FILE_FULL_DIR_INFO* entry = (const FILE_FULL_DIR_INFO*)(sweep.listing + offset);
            size_t length = entry->FileNameLength / sizeof(wchar_t);
            // Only the exact shapes the launcher gives its names
            // (format/run_names.h).
            uint32_t process_id = 0;
            uint64_t time = 0;
            onefile::run_name_kind kind = onefile::parse_run_name(entry->FileName, length, &process_id, &time);
            // What the listing shows as a link is passed over at once; what
            // it shows as plain is checked again through its handle.
            bool is_link = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            bool is_folder = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (kind == onefile::run_folder_name && is_folder && !is_link) {
                sweep_run_folder(temp, entry->FileName, length, process_id, time, now, stop, budget);
            } else if (kind == onefile::feedback_file_name && !is_folder && !is_link) {
                sweep_feedback_file(temp, entry->FileName, length, process_id, now, budget);
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
    CloseHandle(temp);
}

static DWORD WINAPI sweep_thread(void*)
{
    // Background mode lowers the thread's processor, disk and memory
    // priority, so that the program it shares the machine with goes first.
    SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
    HANDLE events[2] = {sweep.stop_event, sweep.begin_event};
    DWORD woken = WaitForMultipleObjects(2, events, FALSE, start_delay_ms);
    if (woken != WAIT_TIMEOUT && woken != WAIT_OBJECT_0 + 1) {
        return 0;
    }
    LONG budget = sweep_entry_budget;
    sweep_temporary_folder(sweep.folder, &sweep.stop, &budget);
    return 0;
}

void start_sweep()
{
    package_resource no_sweep;
    if (find_package_resource(onefile::no_sweep_resource_id, &no_sweep)) {
        return;
    }
    // The folder this start made its per-run folder in (the temporary
    // folder, or the per-user one where that is not trusted:
    // run_folder/parent.h); a --cache start made none, and sweeps
    // the temporary folder ("{TEMP}\\" ONEFILE_RUN_FOLDER_TEMPLATE).
    const wchar_t* parent = unpack_parent_path();
    if (parent != NULL) {
        copy_wide(sweep.folder, parent, path_capacity);
    } else if (!expand_path_template(sweep.folder, L"" ONEFILE_TEMP_TOKEN, path_capacity)) {
        return;
    }
    sweep.stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    sweep.begin_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (sweep.stop_event == NULL || sweep.begin_event == NULL) {
        return;
    }
    HANDLE thread = CreateThread(NULL, 65536, sweep_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (thread != NULL) {
        sweep.thread = thread;
    }
}

void hurry_sweep()
{
    sweep.hurried_at = GetTickCount64();
    if (sweep.thread != NULL) {
        SetEvent(sweep.begin_event);
    }
}

void finish_sweep()
{
    HANDLE thread = sweep.thread;
    if (thread == NULL) {
        return;
    }
    ULONGLONG spent = GetTickCount64() - sweep.hurried_at;
    if (spent < hurry_budget_ms) {
        WaitForSingleObject(thread, (DWORD)(hurry_budget_ms - spent));
    }
    stop_sweep();
}

void stop_sweep()
{
    HANDLE thread = InterlockedExchangePointer((PVOID volatile*)&sweep.thread, NULL);
    if (thread == NULL) {
        return;
    }
    InterlockedExchange(&sweep.stop, 1);
    SetEvent(sweep.stop_event);
    WaitForSingleObject(thread, stop_wait_ms);
    CloseHandle(thread);
}
