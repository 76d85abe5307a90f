// Runs a program and reports its whole 32-bit exit status, which the Unix
// side of Wine cuts to 8 bits.
//   exit_status.exe REPORT PROGRAM [ARGS]
//     REPORT receives the status in hex; the program shares our handles.
//   exit_status.exe --paused PID_FILE GO_FILE REPORT PROGRAM [ARGS]
//     The same, but the program is created suspended: its Windows process
//     id goes to PID_FILE, and it runs once GO_FILE exists (exit 104 after
//     60 s without it), so a test can prepare what depends on the id.
//   exit_status.exe --desktop REPORT PROGRAM [ARGS]
//     The same, but started as a desktop shell starts a program: we leave
//     our console first, and the program inherits no handles and gets no
//     standard handles (a console program gets a console of its own).
//   exit_status.exe --service-station REPORT PROGRAM [ARGS]
//     As --desktop, but on a window station of its own that is not the
//     interactive one, as a service runs: nobody can see or answer a
//     window there.
//   exit_status.exe --desktop-stderr FILE REPORT PROGRAM [ARGS]
//     As --desktop, but the program's standard error (and nothing else)
//     goes to FILE, as a script that captures only errors would start it.
//   exit_status.exe --batch TIMEOUT_MS LIST
//     Runs many packed programs one after another in one Wine process (a
//     Wine start costs more than the run itself). LIST holds one Windows
//     path of a case folder DIR per line; each DIR\packed.exe runs with
//     TEMP and TMP set to DIR\temp, PROBE_REPORT to DIR\report.json, its
//     output in DIR\stdout and DIR\stderr, no input, and at most TIMEOUT_MS
//     before it and everything it started are killed. DIR\status receives
//     "STATUS PID TIMED_OUT FAILED_STARTS START_ERROR": status in hex, the
//     Windows process id (0: never started), 0 or 1, and how often
//     CreateProcessW failed before (or instead of) the start, with its error.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition, 0, NULL);
}

static void run_case(const std::wstring& dir, DWORD timeout_ms)
{
    std::wstring temp = dir + L"\\temp";
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"PROBE_REPORT", (dir + L"\\report.json").c_str());

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable_file(dir + L"\\stdout", GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable_file(dir + L"\\stderr", GENERIC_WRITE, CREATE_ALWAYS);

    // The job lets a hung run be ended with every process it started.
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    std::wstring program = dir + L"\\packed.exe";
    std::wstring command_line = L"\"" + program + L"\"";
    PROCESS_INFORMATION process = {};
    DWORD status = 0xFFFFFFFF;
    DWORD pid = 0;
    DWORD start_error = 0;
    int failed_starts = 0;
    int timed_out = 0;
    // Wine now and then refuses a start under load; a few tries tell that
    // apart from a program that cannot start at all.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
        if (attempt > 0) {
            Sleep(200);
        }
        started = CreateProcessW(program.c_str(), &command_line[0], NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL,
                                 &startup, &process);
        if (!started) {
            start_error = GetLastError();
            failed_starts++;
        }
    }
    if (started) {
        AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
        pid = process.dwProcessId;
        if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
            timed_out = 1;
            TerminateJobObject(job, 0xDEAD);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(job);  // kills whatever the run left behind
    CloseHandle(startup.hStdInput);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);

    FILE* report = _wfopen((dir + L"\\status").c_str(), L"w");
    fprintf(report, "0x%08lX %lu %d %d %lu\n", status, pid, timed_out, failed_starts, start_error);
    fclose(report);
}

static int run_batch(DWORD timeout_ms, const wchar_t* list_path)
{
    // Holding the desktop open keeps Wine's desktop process alive for the
    // whole batch, rather than started anew by each program's first window
    // call (a third of a second each).
    GetDesktopWindow();
    FILE* list = _wfopen(list_path, L"rb");
    if (list == NULL) {
        fprintf(stderr, "exit_status: cannot read '%ls'\n", list_path);
        return 102;
    }
    char line[4096];
    while (fgets(line, sizeof line, list) != NULL) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] == 0) {
            continue;
        }
        wchar_t dir[4096];
        if (MultiByteToWideChar(CP_UTF8, 0, line, -1, dir, 4096) == 0) {
            return 103;
        }
        run_case(dir, timeout_ms);
    }
    fclose(list);
    return 0;
}

static bool wait_for_file(const wchar_t* path)
{
    for (int waited = 0; GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited >= 60000) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc == 4 && wcscmp(argv[1], L"--batch") == 0) {
        return run_batch((DWORD)wcstoul(argv[2], NULL, 10), argv[3]);
    }
    const wchar_t* pid_path = NULL;
    const wchar_t* go_path = NULL;
    bool desktop = false;
    bool service_station = false;
    const wchar_t* error_path = NULL;
    if (argc >= 2 && wcscmp(argv[1], L"--service-station") == 0) {
        service_station = true;
        argv[1] = (wchar_t*)L"--desktop";
    }
    if (argc >= 3 && wcscmp(argv[1], L"--desktop-stderr") == 0) {
        error_path = argv[2];
        argv += 1;
        argc -= 1;
    }
    if (argc >= 2 && (wcscmp(argv[1], L"--desktop") == 0 || error_path != NULL)) {
        desktop = true;
        argv += 1;
        argc -= 1;
        // A desktop shell has neither a console nor standard handles to
        // pass on; the runtime's streams keep theirs for our own messages.
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, NULL);
        SetStdHandle(STD_OUTPUT_HANDLE, NULL);
        SetStdHandle(STD_ERROR_HANDLE, NULL);
    } else if (argc >= 2 && wcscmp(argv[1], L"--paused") == 0) {
        if (argc < 6) {
            argc = 0;  // usage
        } else {
            pid_path = argv[2];
            go_path = argv[3];
            argv += 3;
            argc -= 3;
        }
    }
    if (argc < 3) {
        fprintf(stderr, "usage: exit_status [--paused PID_FILE GO_FILE] REPORT PROGRAM [ARGS] | "
                        "exit_status --batch TIMEOUT_MS LIST\n");
        return 100;
    }
    std::wstring command_line;
    for (int i = 2; i < argc; i++) {
        // The tests pass simple arguments; quote only what has a space.
        std::wstring argument = argv[i];
        bool quote = argument.empty() || argument.find(L' ') != std::wstring::npos;
        command_line += (i > 2 ? L" " : L"") + (quote ? L"\"" + argument + L"\"" : argument);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (service_station) {
        // A new window station is never the interactive one (WinSta0).
        HWINSTA station = CreateWindowStationW(L"onefile-service", 0, WINSTA_ALL_ACCESS, NULL);
        HWINSTA ours = GetProcessWindowStation();
        if (station == NULL || !SetProcessWindowStation(station) ||
            CreateDesktopW(L"Default", NULL, NULL, 0, GENERIC_ALL, NULL) == NULL) {
            fprintf(stderr, "exit_status: no window station of its own (%lu)\n", GetLastError());
            return 105;
        }
        SetProcessWindowStation(ours);
        startup.lpDesktop = (wchar_t*)L"onefile-service\\Default";
    }
    if (error_path != NULL) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = inheritable_file(error_path, GENERIC_WRITE, CREATE_ALWAYS);
    }
    PROCESS_INFORMATION process = {};
    DWORD flags = pid_path != NULL ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(NULL, &command_line[0], NULL, NULL, !desktop || error_path != NULL, flags, NULL, NULL,
                        &startup, &process)) {
        fprintf(stderr, "exit_status: cannot start (%lu)\n", GetLastError());
        return 101;
    }
    if (pid_path != NULL) {
        FILE* pid_file = _wfopen(pid_path, L"w");
        fprintf(pid_file, "%lu\n", process.dwProcessId);
        fclose(pid_file);
        if (!wait_for_file(go_path)) {
            TerminateProcess(process.hProcess, 0);
            fprintf(stderr, "exit_status: gave up waiting for '%ls'\n", go_path);
            return 104;
        }
        ResumeThread(process.hThread);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    FILE* report = _wfopen(argv[1], L"w");
    fprintf(report, "0x%08lX\n", status);
    fclose(report);
    return 0;
}
