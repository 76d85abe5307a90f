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
    json += "\"binary\": " + variable(L"VORLIX_ONEFILE_BINARY") + "\n}\n";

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

static void wait_for_window(const wchar_t* window_class)
{
    for (int waited = 0; FindWindowW(window_class, NULL) == NULL; waited += 20) {
        if (waited >= 60000) {
            fprintf(stderr, "probe: no window of class '%ls'\n", window_class);
            ExitProcess(94);
        }
        Sleep(20);
    }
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
