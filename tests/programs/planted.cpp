// Stands for a program someone else put where a launcher's child should be
// (never shipped): if it ever runs, it says so on standard output and
// creates the file PLANTED_PROOF names (a Windows path), with the path it
// was started from, so a test can tell it ran even when output is lost.
#include <windows.h>

#include <stdio.h>

int wmain(int, wchar_t**)
{
    static wchar_t proof[32768];
    static wchar_t module[32768];
    GetModuleFileNameW(NULL, module, 32768);
    printf("planted program ran from %ls\n", module);
    fflush(stdout);
    if (GetEnvironmentVariableW(L"PLANTED_PROOF", proof, 32768) > 0) {
        HANDLE file = CreateFileW(proof, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, module, (DWORD)(wcslen(module) * sizeof(wchar_t)), &written, NULL);
            CloseHandle(file);
        }
    }
    return 0;
}
