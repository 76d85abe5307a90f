// The sample application the main job packs: it shows what a packed program
// sees, closes the splash, and exits with status 0.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static void close_splash()
{
    // The launcher shows its splash until this file is gone.
    wchar_t temp[MAX_PATH + 1];
    wchar_t parent[32];
    wchar_t path[MAX_PATH + 64];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || GetEnvironmentVariableW(L"VORLIX_ONEFILE_PARENT", parent, 32) == 0) {
        return;
    }
    while (length > 0 && temp[length - 1] == L'\\') {
        temp[--length] = 0;
    }
    _snwprintf(path, MAX_PATH + 64, L"%ls\\onefile_%ls_splash_feedback.tmp", temp, parent);
    path[MAX_PATH + 63] = 0;
    DeleteFileW(path);
}

int wmain(int argc, wchar_t** argv)
{
    wchar_t module[MAX_PATH];
    wchar_t directory[MAX_PATH];
    wchar_t launcher[MAX_PATH];
    GetModuleFileNameW(NULL, module, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, directory);
    if (GetEnvironmentVariableW(L"VORLIX_ONEFILE_BINARY", launcher, MAX_PATH) == 0) {
        wcscpy(launcher, L"(not started by a launcher)");
    }
    wprintf(L"Hello from the packed sample.\n");
    wprintf(L"  unpacked to:       %ls\n", module);
    wprintf(L"  started from:      %ls\n", launcher);
    wprintf(L"  current directory: %ls\n", directory);
    for (int i = 1; i < argc; i++) {
        wprintf(L"  argument %d:        %ls\n", i, argv[i]);
    }

    // The data file travels next to the program.
    wchar_t* slash = wcsrchr(module, L'\\');
    if (slash != NULL) {
        wcscpy(slash + 1, L"data\\greeting.txt");
        FILE* greeting = _wfopen(module, L"r");
        char line[256];
        if (greeting != NULL && fgets(line, sizeof line, greeting) != NULL) {
            printf("  data\\greeting.txt: %s", line);
        }
        if (greeting != NULL) {
            fclose(greeting);
        }
    }
    // Leave the splash up a moment so it can be seen, then close it.
    Sleep(1000);
    close_splash();
    fflush(stdout);
    return 0;
}
