#include "launcher/windows/folder_waiter/folder_waiter.h"

#include "launcher/windows/base/errors.h"
#include "launcher/windows/folder_waiter/held_folder.h"

#include "launcher/windows/system/own_path.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/tree_walk/remove_with_retries.h"

#include <shellapi.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const wchar_t waiter_switch[] = L"/onefile-folder-waiter";

enum {
    // Two quoted paths and two numbers.
    command_line_capacity = 2 * path_capacity + 128,
    number_capacity = 24,
    attribute_list_capacity = 256,
    // Without a completion port the job is looked at this often.
    poll_ms = 250,
    // With one, a wait ends at the latest after this, to look again.
    port_wait_ms = 1000,
    delete_attempts = 21,
};

struct waiter_record {
    HANDLE job;
    HANDLE hold;
    wchar_t folder[path_capacity];
    wchar_t command_line[command_line_capacity];
    alignas(16) unsigned char attributes[attribute_list_capacity];
};

static waiter_record waiter;

static void append_number(wchar_t* buffer, uint64_t value, size_t capacity)
{
    wchar_t digits[number_capacity];
    size_t length = 0;
    do {
        digits[length++] = (wchar_t)(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    wchar_t text[number_capacity];
    for (size_t i = 0; i < length; i++) {
        text[i] = digits[length - 1 - i];
    }
    text[length] = 0;
    append_wide(buffer, text, capacity);
}

static HANDLE inheritable_copy(HANDLE handle)
{
    HANDLE copy = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return NULL;
    }
    return copy;
}

bool start_folder_waiter(HANDLE job, const wchar_t* folder, HANDLE hold)
{
    if (job == NULL || hold == NULL) {
        return false;
    }
    HANDLE inherited[2] = {inheritable_copy(job), inheritable_copy(hold)};
    bool started = false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(NULL, 1, 0, &size);
    LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)waiter.attributes;
    if (inherited[0] != NULL && inherited[1] != NULL && size <= sizeof waiter.attributes &&
        InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        // Only these two handles: the caller's standard handles (a pipe a
        // script reads to its end) must not stay open in the waiter.
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, NULL,
                                      NULL)) {
            waiter.command_line[0] = 0;
            append_wide(waiter.command_line, L"\"", command_line_capacity);
            append_wide(waiter.command_line, own_executable_path(), command_line_capacity);
            append_wide(waiter.command_line, L"\" ", command_line_capacity);
            append_wide(waiter.command_line, waiter_switch, command_line_capacity);
            append_wide(waiter.command_line, L" ", command_line_capacity);
            append_number(waiter.command_line, (uint64_t)(ULONG_PTR)inherited[0], command_line_capacity);
            append_wide(waiter.command_line, L" ", command_line_capacity);
            append_number(waiter.command_line, (uint64_t)(ULONG_PTR)inherited[1], command_line_capacity);
            append_wide(waiter.command_line, L" \"", command_line_capacity);
            append_wide(waiter.command_line, folder, command_line_capacity);
            append_wide(waiter.command_line, L"\"", command_line_capacity);
            // It runs in the temporary folder, not in the caller's current
            // directory, which it would keep from being removed.
            const wchar_t* directory = split_folder_path(waiter.folder, folder) != NULL ? waiter.folder : NULL;
            STARTUPINFOEXW startup;
            memset(&startup, 0, sizeof startup);
            startup.StartupInfo.cb = sizeof startup;
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.lpAttributeList = list;
            PROCESS_INFORMATION process;
            memset(&process, 0, sizeof process);
            started = CreateProcessW(own_executable_path(), waiter.command_line, NULL, NULL, TRUE,
                                     DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, NULL, directory,
                                     &startup.StartupInfo, &process) != FALSE;
            if (started) {
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            }
        }
        DeleteProcThreadAttributeList(list);
    }
    for (HANDLE handle : inherited) {
        if (handle != NULL) {
            CloseHandle(handle);
        }
    }
    return started;
}

static bool is_job(HANDLE handle)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    return QueryInformationJobObject(handle, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                     NULL) != FALSE;
}

// A directory, no link: what a hold can be on.
static bool is_folder_handle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_folder_waiter_start()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) {
        return false;
    }
    bool waiter_start = false;
    if (count == 5 && wcscmp(arguments[1], waiter_switch) == 0 && wcslen(arguments[4]) < path_capacity) {
        HANDLE job = (HANDLE)(ULONG_PTR)_wcstoui64(arguments[2], NULL, 10);
        HANDLE hold = (HANDLE)(ULONG_PTR)_wcstoui64(arguments[3], NULL, 10);
        if (job != NULL && hold != NULL && is_job(job) && is_folder_handle(hold)) {
            waiter.job = job;
            waiter.hold = hold;
            copy_wide(waiter.folder, arguments[4], path_capacity);
            waiter_start = true;
        }
    }
    LocalFree(arguments);
    return waiter_start;
}

int run_folder_waiter()
{
    // Before anything changes: the folder must be a per-run folder, or this
    // start was given someone else's (held_folder.h). Such a start ends
    // here, with its line on standard error and status 2, having waited for
    // nothing and removed nothing.
    held_folder folder;
    if (!judge_held_folder(waiter.hold, waiter.folder, &folder)) {
        fatal_foreign_folder_error(waiter.folder);
    }
    adopt_process_tree(waiter.job);
    // The job reports to a completion port when its processes end; where
    // one cannot be associated (a job has at most one), it is looked at
    // every poll_ms.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    if (port != NULL) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association;
        association.CompletionKey = NULL;
        association.CompletionPort = port;
        if (!SetInformationJobObject(waiter.job, JobObjectAssociateCompletionPortInformation, &association,
                                     sizeof association)) {
            CloseHandle(port);
            port = NULL;
        }
    }
    while (process_tree_runs(NULL)) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = NULL;
        if (port == NULL || !GetQueuedCompletionStatus(port, &message, &key, &overlapped, port_wait_ms)) {
            if (port == NULL) {
                Sleep(poll_ms);
            }
        }
    }
    // The hold shares no deletion, so it goes first; from then on the
    // folder is reached only by its name in the folder above, opened
    // relative to that folder's handle, and removed only while that name
    // still leads to the folder that was held and judged: another folder
    // or a link put at the name meanwhile is left alone.
    CloseHandle(waiter.hold);
    remove_same_tree_with_retries(&clean_up_walk, folder.parent, folder.name, folder.name_length, folder.identity,
                                  delete_attempts);
    CloseHandle(folder.parent);
    return 0;
}
