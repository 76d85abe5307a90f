// The windowed sample: a Win32 program without a console, packed with
// --windowed. It opens a window that shows what it received (arguments,
// current directory, where it was unpacked and started from), closes the
// launcher's splash once the window is up, and closes itself after a few
// seconds with exit status 0. The same text goes to standard output when
// there is one (`sample.exe > out.txt`, or the console it was started from),
// so a script can read it too.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

enum {
    report_capacity = 8192,
    shown_ms = 4000,
    close_timer = 1,
};

static wchar_t report[report_capacity];

static void add_line(const wchar_t* label, const wchar_t* value)
{
    size_t used = wcslen(report);
    _snwprintf(report + used, report_capacity - used, L"%ls%ls\r\n", label, value);
    report[report_capacity - 1] = 0;
}

static void build_report()
{
    static wchar_t text[MAX_PATH + 1];
    add_line(L"Hello from the windowed sample.", L"");
    GetModuleFileNameW(NULL, text, MAX_PATH + 1);
    add_line(L"  unpacked to:       ", text);
    if (GetEnvironmentVariableW(L"VORLIX_ONEFILE_BINARY", text, MAX_PATH + 1) == 0) {
        wcscpy(text, L"(not started by a launcher)");
    }
    add_line(L"  started from:      ", text);
    GetCurrentDirectoryW(MAX_PATH + 1, text);
    add_line(L"  current directory: ", text);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments != NULL && i < count; i++) {
        wchar_t label[32];
        _snwprintf(label, 32, L"  argument %d:        ", i);
        label[31] = 0;
        add_line(label, arguments[i]);
    }
    LocalFree(arguments);
}

// To standard output when it leads somewhere: a GUI program has none when
// started from a desktop.
static void write_report_to_output()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == NULL || output == INVALID_HANDLE_VALUE) {
        return;
    }
    char narrow[report_capacity * 3];
    int length = WideCharToMultiByte(CP_UTF8, 0, report, -1, narrow, (int)sizeof narrow, NULL, NULL);
    DWORD written = 0;
    if (length > 1) {
        WriteFile(output, narrow, (DWORD)(length - 1), &written, NULL);
    }
}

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

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        InflateRect(&area, -12, -12);
        SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));
        DrawTextW(context, report, -1, &area, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    build_report();
    write_report_to_output();

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(NULL, IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"OnefileWindowedSample";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"onefile windowed sample", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 640, 240, NULL, NULL, instance, NULL);
    if (window == NULL) {
        return 1;
    }
    ShowWindow(window, show);
    UpdateWindow(window);
    // The window is up: the splash may go.
    close_splash();
    SetTimer(window, close_timer, shown_ms, NULL);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
