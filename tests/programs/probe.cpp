// A test child for packed launchers (never shipped): reports what it
// received and does what the test tells it, through two variables:
//   PROBE_REPORT   Windows path of a file that receives a JSON report
//   PROBE_ACTIONS  actions separated by ';', run in order:
//     stdout=TEXT | stderr=TEXT   write TEXT and a line feed
//     sleep=MS                    sleep
//     ignore-ctrl                 from now on, swallow console events
//     touch=PATH                  create an empty file (a sync point)
//     delete-feedback             delete the launcher's splash feedback file
//     wait-file=PATH              wait until PATH exists (a sync point the
//                                 test releases; exit 92 after 60 s)
//     splash-window=PATH          append one JSON line to PATH: whether a
//                                 window of class "Splash" exists, and its
//                                 visibility, rectangle, styles and the
//                                 primary monitor's work area
//     message=N                   write the system's US English text for
//                                 Windows error N to stdout, as delivered
//     folder-security=PATH        write the owner and DACL of the folder the
//                                 probe runs from, as SDDL, to PATH
//     dismiss-box=TITLE           wait for a message box titled TITLE (exit
//                                 93 after 60 s), write the texts of its
//                                 controls to stdout as one JSON list, and
//                                 press its OK button
//     wait-window=CLASS           wait for a top-level window of that class,
//                                 shown or not (exit 94 after 60 s)
//     close-window=CLASS          wait as wait-window=, then post WM_CLOSE
//                                 to it, as a user closing it does
//     spawn=ACTIONS               start another copy of this program, as a
//                                 GUI program starts a helper: detached from
//                                 any console (DETACHED_PROCESS), inheriting
//                                 no handles, not waited for; it runs ACTIONS
//                                 with every '|' read as ';', and reports to
//                                 PROBE_SPAWN_REPORT if that is set (else
//                                 not at all); it stays in any job we are in
//     read-tree=PATH              read every file under the folder this
//                                 program runs from, whole, and write one
//                                 JSON line to PATH: {"files": N, "bytes": M,
//                                 "failed": [relative paths]}
//     window=LOGPATH,SAVE_MS      make a visible top-level window of class
//                                 "ProbeWindow" and answer its messages until
//                                 it is closed, appending to LOGPATH (one
//                                 line per event, written at once):
//                                 "query LPARAM" at WM_QUERYENDSESSION (the
//                                 answer is yes), "asked WPARAM LPARAM" at
//                                 WM_ENDSESSION, then, if the session ends,
//                                 "saved" after SAVE_MS of work; "closed" at
//                                 WM_CLOSE, which ends the loop (the next
//                                 actions run); LPARAM in 0x hex
//     send-end-session=CLASS,LPARAM
//                                 wait for a top-level window of that class
//                                 (exit 94 after 60 s), send it
//                                 WM_QUERYENDSESSION(0, LPARAM), then
//                                 WM_ENDSESSION(TRUE, LPARAM), and write both
//                                 answers to stdout ("query N", "end N")
//     exit-on-ctrl=N              from now on, exit with status N (as
//                                 exit=) at any console event
//     exit=N                      exit with status N (decimal or 0x hex)
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "json_text.h"

static std::string variable(const wchar_t* name)
{
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return "null";
    }
    return json_text(value);
}

static void write_report(const wchar_t* report_path)
{
    static wchar_t buffer[32768];
    std::string json = "{\n";
    json += "\"command_line\": " + json_text(GetCommandLineW()) + ",\n";
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    json += "\"argv\": [";
    for (int i = 0; i < count; i++) {
        json += (i > 0 ? ", " : "") + json_text(arguments[i]);
    }
    json += "],\n";
    GetCurrentDirectoryW(32768, buffer);
    json += "\"cwd\": " + json_text(buffer) + ",\n";
    GetModuleFileNameW(NULL, buffer, 32768);
    json += "\"module_path\": " + json_text(buffer) + ",\n";
    GetTempPathW(32768, buffer);
    json += "\"temp\": " + json_text(buffer) + ",\n";
    json += "\"pid\": " + std::to_string(GetCurrentProcessId()) + ",\n";
    json += "\"parent\": " + variable(L"VORLIX_ONEFILE_PARENT") + ",\n";
    json += "\"binary\": " + variable(L"VORLIX_ONEFILE_BINARY") + ",\n";
    // The whole block, in its order: NAME=VALUE texts.
    json += "\"environment\": [";
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* line = block; line != NULL && *line != 0; line += wcslen(line) + 1) {
        json += (line != block ? ", " : "") + json_text(line);
    }
    FreeEnvironmentStringsW(block);
    json += "]\n}\n";

    HANDLE file = CreateFileW(report_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "probe: cannot write report (%lu)\n", GetLastError());
        exit(90);
    }
    DWORD written = 0;
    WriteFile(file, json.data(), (DWORD)json.size(), &written, NULL);
    CloseHandle(file);
}

static BOOL WINAPI swallow_console_event(DWORD)
{
    return TRUE;
}

static void touch(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

static void delete_feedback_file()
{
    wchar_t temp[MAX_PATH + 1];
    wchar_t parent[64];
    wchar_t path[MAX_PATH + 128];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    while (length > 0 && temp[length - 1] == L'\\') {
        temp[--length] = 0;
    }
    GetEnvironmentVariableW(L"VORLIX_ONEFILE_PARENT", parent, 64);
    _snwprintf(path, MAX_PATH + 128, L"%ls\\onefile_%ls_splash_feedback.tmp", temp, parent);
    DeleteFileW(path);
}

static void wait_for_file(const wchar_t* path)
{
    for (int waited = 0; GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited >= 60000) {
            fprintf(stderr, "probe: gave up waiting for '%ls'\n", path);
            ExitProcess(92);
        }
        Sleep(10);
    }
}

// The text the launcher's error lines quote, fetched the same way, so a test
// can compare it byte for byte.
static void write_system_message(DWORD code)
{
    char* text = NULL;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, NULL,
                   code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), (char*)&text, 0, NULL);
    fprintf(stdout, "%s", text != NULL ? text : "");
    fflush(stdout);
    LocalFree(text);
}

// Writes text to path, replacing the file or appending to it; a probe that
// cannot report ends with status 90.
static void write_text_file(const wchar_t* path, const std::string& text, bool append)
{
    HANDLE file = append ? CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, 0, NULL)
                         : CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "probe: cannot write '%ls' (%lu)\n", path, GetLastError());
        ExitProcess(90);
    }
    DWORD written = 0;
    WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
    CloseHandle(file);
}

// The folder the probe was unpacked to, as the system reports its security.
static void write_folder_security(const wchar_t* path)
{
    static wchar_t folder[32768];
    DWORD length = GetModuleFileNameW(NULL, folder, 32768);
    while (length > 0 && folder[length - 1] != L'\\') {
        length--;
    }
    folder[length > 0 ? length - 1 : 0] = 0;
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD status = GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, wanted, NULL, NULL, NULL, NULL, &descriptor);
    wchar_t* text = NULL;
    if (status != ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted, &text, NULL)) {
        fprintf(stderr, "probe: cannot read the security of '%ls' (%lu)\n", folder,
                status != ERROR_SUCCESS ? status : GetLastError());
        ExitProcess(90);
    }
    write_text_file(path, json_text(text) + "\n", false);
    LocalFree(text);
    LocalFree(descriptor);
}

static std::string json_rect(const RECT& rect)
{
    return "[" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right) +
           ", " + std::to_string(rect.bottom) + "]";
}

static void report_splash_window(const wchar_t* path)
{
    HWND window = FindWindowA("Splash", NULL);
    RECT rect = {};
    std::string line = "{\"found\": " + std::string(window != NULL ? "true" : "false");
    if (window != NULL) {
        GetWindowRect(window, &rect);
        line += ", \"visible\": " + std::string(IsWindowVisible(window) ? "true" : "false");
        line += ", \"rect\": " + json_rect(rect);
        line += ", \"style\": " + std::to_string((unsigned long)GetWindowLongW(window, GWL_STYLE));
        line += ", \"ex_style\": " + std::to_string((unsigned long)GetWindowLongW(window, GWL_EXSTYLE));
    }
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    line += ", \"work\": " + json_rect(monitor.rcWork) + "}\n";
    write_text_file(path, line, true);
}

static BOOL CALLBACK collect_control_text(HWND control, LPARAM texts)
{
    wchar_t text[4096];
    GetWindowTextW(control, text, 4096);
    std::string* list = (std::string*)texts;
    *list += (list->size() > 1 ? ", " : "") + json_text(text);
    return TRUE;
}

static void dismiss_message_box(const wchar_t* title)
{
    HWND box = NULL;
    for (int waited = 0; (box = FindWindowW(L"#32770", title)) == NULL; waited += 20) {
        if (waited >= 60000) {
            fprintf(stderr, "probe: no message box '%ls'\n", title);
            ExitProcess(93);
        }
        Sleep(20);
    }
    std::string texts = "[";
    EnumChildWindows(box, collect_control_text, (LPARAM)&texts);
    printf("%s]\n", texts.c_str());
    fflush(stdout);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

static HWND wait_for_window(const wchar_t* window_class)
{
    HWND window = NULL;
    for (int waited = 0; (window = FindWindowW(window_class, NULL)) == NULL; waited += 20) {
        if (waited >= 60000) {
            fprintf(stderr, "probe: no window of class '%ls'\n", window_class);
            ExitProcess(94);
        }
        Sleep(20);
    }
    return window;
}

// The value after the comma of "A,B", read as a number (decimal or 0x hex).
static unsigned long second_number(const std::wstring& value, std::wstring* first)
{
    size_t comma = value.find(L',');
    *first = value.substr(0, comma);
    return comma == std::wstring::npos ? 0 : wcstoul(value.c_str() + comma + 1, NULL, 0);
}

// Saves one variable's value (or its absence) to put it back afterwards.
struct SavedVariable {
    const wchar_t* name;
    std::wstring value;
    bool present;
};

static SavedVariable save_variable(const wchar_t* name)
{
    static wchar_t value[32768];
    SavedVariable saved = {name, L"", GetEnvironmentVariableW(name, value, 32768) > 0};
    if (saved.present) {
        saved.value = value;
    }
    return saved;
}

static void restore_variable(const SavedVariable& saved)
{
    SetEnvironmentVariableW(saved.name, saved.present ? saved.value.c_str() : NULL);
}

// A helper as a GUI program starts one: no console, no handles of ours.
static void spawn_helper(std::wstring actions)
{
    for (wchar_t& c : actions) {
        if (c == L'|') {
            c = L';';
        }
    }
    static wchar_t module[32768];
    GetModuleFileNameW(NULL, module, 32768);
    SavedVariable saved_actions = save_variable(L"PROBE_ACTIONS");
    SavedVariable saved_report = save_variable(L"PROBE_REPORT");
    SavedVariable spawn_report = save_variable(L"PROBE_SPAWN_REPORT");
    SetEnvironmentVariableW(L"PROBE_ACTIONS", actions.c_str());
    SetEnvironmentVariableW(L"PROBE_REPORT", spawn_report.present ? spawn_report.value.c_str() : NULL);
    std::wstring command_line = L"\"" + std::wstring(module) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(module, &command_line[0], NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &startup,
                                  &process);
    DWORD error = GetLastError();
    restore_variable(saved_actions);
    restore_variable(saved_report);
    if (!started) {
        fprintf(stderr, "probe: cannot start a helper (%lu)\n", error);
        ExitProcess(95);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Reads every file below folder (a path ending in a backslash); names are
// kept relative to the walk's root, which root_length says.
static void read_files_below(const std::wstring& folder, size_t root_length, unsigned long* files,
                             unsigned long long* bytes, std::string* failed)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *failed += (failed->size() > 1 ? ", " : "") + json_text(folder.c_str() + root_length);
        return;
    }
    static char buffer[1 << 16];
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        std::wstring path = folder + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            read_files_below(path + L"\\", root_length, files, bytes, failed);
            continue;
        }
        // Shared as the C runtime's fopen shares a file it reads.
        const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, sharing, NULL, OPEN_EXISTING, 0, NULL);
        unsigned long long read_total = 0;
        bool whole = file != INVALID_HANDLE_VALUE;
        if (whole) {
            DWORD read = 0;
            while ((whole = ReadFile(file, buffer, sizeof buffer, &read, NULL) != 0) && read > 0) {
                read_total += read;
            }
            LARGE_INTEGER size = {};
            whole = whole && GetFileSizeEx(file, &size) && (unsigned long long)size.QuadPart == read_total;
            CloseHandle(file);
        }
        if (whole) {
            (*files)++;
            *bytes += read_total;
        } else {
            *failed += (failed->size() > 1 ? ", " : "") + json_text(path.c_str() + root_length);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

static void read_tree(const wchar_t* path)
{
    static wchar_t folder[32768];
    DWORD length = GetModuleFileNameW(NULL, folder, 32768);
    while (length > 0 && folder[length - 1] != L'\\') {
        length--;
    }
    folder[length] = 0;
    unsigned long files = 0;
    unsigned long long bytes = 0;
    std::string failed = "[";
    read_files_below(folder, length, &files, &bytes, &failed);
    write_text_file(path, "{\"files\": " + std::to_string(files) + ", \"bytes\": " + std::to_string(bytes) +
                              ", \"failed\": " + failed + "]}\n",
                    false);
}

static const wchar_t* window_log;
static DWORD window_save_ms;

static void log_line(const char* format, unsigned long a, unsigned long b = 0)
{
    char line[128];
    snprintf(line, sizeof line, format, a, b);
    write_text_file(window_log, std::string(line) + "\n", true);
}

static LRESULT CALLBACK probe_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        log_line("query 0x%lX", (unsigned long)lparam);
        return TRUE;
    case WM_ENDSESSION:
        log_line("asked %lu 0x%lX", (unsigned long)wparam, (unsigned long)lparam);
        if (wparam) {
            Sleep(window_save_ms);
            log_line("saved", 0);
        }
        return 0;
    case WM_CLOSE:
        log_line("closed", 0);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

static void run_window(const std::wstring& value)
{
    static std::wstring log;
    window_save_ms = (DWORD)second_number(value, &log);
    window_log = log.c_str();
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = probe_window_procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = L"ProbeWindow";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"ProbeWindow", L"Probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                  NULL, NULL, window_class.hInstance, NULL);
    if (window == NULL) {
        fprintf(stderr, "probe: cannot make a window (%lu)\n", GetLastError());
        ExitProcess(96);
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

static void send_end_session(const std::wstring& value)
{
    std::wstring window_class;
    LPARAM lparam = (LPARAM)second_number(value, &window_class);
    HWND window = wait_for_window(window_class.c_str());
    LRESULT query = SendMessageW(window, WM_QUERYENDSESSION, 0, lparam);
    LRESULT end = SendMessageW(window, WM_ENDSESSION, TRUE, lparam);
    printf("query %lld\nend %lld\n", (long long)query, (long long)end);
    fflush(stdout);
}

static UINT exit_on_ctrl_status;

static BOOL WINAPI exit_at_console_event(DWORD)
{
    fflush(stdout);
    ExitProcess(exit_on_ctrl_status);
}

static void run_action(std::wstring action)
{
    size_t equals = action.find(L'=');
    std::wstring name = action.substr(0, equals);
    std::wstring value = equals == std::wstring::npos ? L"" : action.substr(equals + 1);
    if (name == L"stdout" || name == L"stderr") {
        FILE* stream = name == L"stdout" ? stdout : stderr;
        fprintf(stream, "%ls\n", value.c_str());
        fflush(stream);
    } else if (name == L"sleep") {
        Sleep((DWORD)wcstoul(value.c_str(), NULL, 10));
    } else if (name == L"ignore-ctrl") {
        SetConsoleCtrlHandler(swallow_console_event, TRUE);
    } else if (name == L"touch") {
        touch(value.c_str());
    } else if (name == L"delete-feedback") {
        delete_feedback_file();
    } else if (name == L"wait-file") {
        wait_for_file(value.c_str());
    } else if (name == L"splash-window") {
        report_splash_window(value.c_str());
    } else if (name == L"message") {
        write_system_message((DWORD)wcstoul(value.c_str(), NULL, 0));
    } else if (name == L"folder-security") {
        write_folder_security(value.c_str());
    } else if (name == L"dismiss-box") {
        dismiss_message_box(value.c_str());
    } else if (name == L"wait-window") {
        wait_for_window(value.c_str());
    } else if (name == L"close-window") {
        PostMessageW(wait_for_window(value.c_str()), WM_CLOSE, 0, 0);
    } else if (name == L"spawn") {
        spawn_helper(value);
    } else if (name == L"read-tree") {
        read_tree(value.c_str());
    } else if (name == L"window") {
        run_window(value);
    } else if (name == L"send-end-session") {
        send_end_session(value);
    } else if (name == L"exit-on-ctrl") {
        exit_on_ctrl_status = (UINT)wcstoul(value.c_str(), NULL, 0);
        SetConsoleCtrlHandler(exit_at_console_event, TRUE);
    } else if (name == L"exit") {
        fflush(stdout);
        ExitProcess((UINT)wcstoul(value.c_str(), NULL, 0));
    } else if (!name.empty()) {
        fprintf(stderr, "probe: unknown action '%ls'\n", name.c_str());
        ExitProcess(91);
    }
}

int wmain(int, wchar_t**)
{
    static wchar_t value[32768];
    if (GetEnvironmentVariableW(L"PROBE_REPORT", value, 32768) > 0) {
        write_report(value);
    }
    if (GetEnvironmentVariableW(L"PROBE_ACTIONS", value, 32768) > 0) {
        std::wstring actions = value;
        size_t start = 0;
        while (start <= actions.size()) {
            size_t end = actions.find(L';', start);
            if (end == std::wstring::npos) {
                end = actions.size();
            }
            run_action(actions.substr(start, end - start));
            start = end + 1;
        }
    }
    return 0;
}
