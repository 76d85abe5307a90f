// Runs a program and reports its whole 32-bit exit status, which the Unix
// side of Wine cuts to 8 bits. Usage: exit_status.exe REPORT PROGRAM [ARGS]
// REPORT receives the status in hex; the program shares our handles.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: exit_status REPORT PROGRAM [ARGS]\n");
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
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(NULL, &command_line[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "exit_status: cannot start (%lu)\n", GetLastError());
        return 101;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    FILE* report = _wfopen(argv[1], L"w");
    fprintf(report, "0x%08lX\n", status);
    fclose(report);
    return 0;
}
