// Starts a package as its own folder waiter, as any program of the user
// could (never shipped): with real handles, a job object (with nothing in
// it) and a hold on a folder, inherited as a launcher hands them over, and
// the waiter's command line naming a folder.
//   forged_waiter.exe [--no-standard-handles] PROGRAM HOLD PATH
//     HOLD is the folder the hold is opened on (Windows path), PATH the one
//     the command line names (usually the same). PROGRAM gets our standard
//     handles, or, with --no-standard-handles, none and no console, as a
//     launcher starts its waiter. Our exit status is the program's.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv)
{
    bool no_standard_handles = argc > 1 && wcscmp(argv[1], L"--no-standard-handles") == 0;
    int first = no_standard_handles ? 2 : 1;
    if (argc != first + 3) {
        fprintf(stderr, "usage: forged_waiter.exe [--no-standard-handles] PROGRAM HOLD PATH\n");
        return 100;
    }
    const wchar_t* program = argv[first];
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE job = CreateJobObjectW(&inherit, NULL);
    // A hold as the launcher's: list access, no delete sharing.
    HANDLE hold = CreateFileW(argv[first + 1], FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              NULL);
    if (job == NULL || hold == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "forged_waiter: no job or hold (%lu)\n", GetLastError());
        return 101;
    }
    static wchar_t command[32768];
    _snwprintf(command, 32768, L"\"%ls\" /onefile-folder-waiter %llu %llu \"%ls\"", program,
               (unsigned long long)(ULONG_PTR)job, (unsigned long long)(ULONG_PTR)hold, argv[first + 2]);
    command[32767] = 0;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (!no_standard_handles) {
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program, command, NULL, NULL, TRUE, no_standard_handles ? DETACHED_PROCESS : 0, NULL, NULL,
                        &startup, &process)) {
        fprintf(stderr, "forged_waiter: cannot start the program (%lu)\n", GetLastError());
        return 102;
    }
    CloseHandle(process.hThread);
    CloseHandle(hold);
    CloseHandle(job);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return (int)status;
}
