/*
 * Makes and paints the two progress windows: a borderless bar along the splash picture's bottom
 * edge, and a small captioned window with a text line above a bar. Both share one bar painter,
 * which reads the process-wide counts at each WM_PAINT, so the display's thread only has to
 * invalidate them. They also share one message handler, which keeps them from being activated or
 * closed. Each window class is registered on first use, and a later registration of the same class
 * counts as success.
 */
#include "launcher/windows/unpack_progress/progress_windows.h"

#include "launcher/common/progress_text.h"
#include "launcher/windows/base/state.h"

#include <windows.h>

#include <string.h>

enum {
    // Thin enough to leave the picture as it is, thick enough to be seen.
    splash_bar_height = 4,
    window_client_width = 360,
    window_client_height = 76,
    window_margin = 16,
    window_bar_height = 14,
    window_title_capacity = 260,
};

static const COLORREF bar_colour = RGB(0x00, 0x78, 0xD7);
static const COLORREF track_colour = RGB(0x3C, 0x3C, 0x3C);
static const COLORREF window_track_colour = RGB(0xE6, 0xE6, 0xE6);

static const wchar_t splash_bar_class[] = L"OnefileUnpackBar";
static const wchar_t window_class[] = L"OnefileUnpackProgress";

static wchar_t window_title[window_title_capacity];

// A brush is made and deleted for each fill, so no brush outlives a paint.
static void fill(HDC dc, const RECT& area, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

// The bar in area: the part done filled, the rest the track. With no
// total known, a quarter-wide piece runs along it instead, so that it is
// still seen to move.
static void paint_bar(HDC dc, const RECT& area, COLORREF track)
{
    fill(dc, area, track);
    LONG width = area.right - area.left;
    // An empty or inverted area gets the track only.
    if (width <= 0) {
        return;
    }
    RECT done = area;
    uint64_t total = launcher_state.unpack_total;
    if (total != 0) {
        uint64_t unpacked = (uint64_t)launcher_state.unpacked_bytes;
        // Scaled by whole percent: a width of 360 at 45% ends the done part at left plus 162.
        done.right = area.left + (LONG)((uint64_t)width * onefile::progress_percent(unpacked, total) / 100);
    } else {
        // The piece moves one pixel every 8 ms, from wholly left of the area to wholly right, then
        // wraps. Width 100 gives a piece of 26 and a start that cycles from -26 to 99. A start of
        // -10 draws 0 to 16, and a start of 90 draws 90 to 100.
        LONG piece = width / 4 + 1;
        LONG start = (LONG)((GetTickCount64() / 8) % (ULONGLONG)(width + piece)) - piece;
        done.left = area.left + (start < 0 ? 0 : start);
        done.right = area.left + (start + piece > width ? width : start + piece);
    }
    if (done.right > done.left) {
        fill(dc, done, bar_colour);
    }
}

// Neither window is ever activated: a click on it leaves the focus where it is.
static LRESULT common_message(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_MOUSEACTIVATE) {
        return MA_NOACTIVATE;
    }
    // Returning without DefWindowProcW keeps WM_CLOSE from destroying the window; the display's
    // thread destroys it itself.
    if (message == WM_CLOSE) {
        // The unpacking goes on; the window goes with it.
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

static LRESULT CALLBACK splash_bar_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        paint_bar(dc, area, track_colour);
        EndPaint(window, &paint);
        return 0;
    }
    return common_message(window, message, w, l);
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        fill(dc, area, GetSysColor(COLOR_BTNFACE));
        wchar_t text[onefile::progress_text_capacity];
        int length = (int)onefile::progress_text(text, (uint64_t)launcher_state.unpacked_bytes,
                                                 launcher_state.unpack_total);
        HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // The text line spans 12 to 32 units from the top. The bar fills the band that ends 16
        // units above the bottom: 46 to 60 in the 76-unit client area.
        RECT line = {window_margin, window_margin - 4, area.right - window_margin, window_margin + 16};
        DrawTextW(dc, text, length, &line, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        // The previous font goes back into the paint DC before EndPaint.
        SelectObject(dc, font);
        RECT bar = {window_margin, area.bottom - window_margin - window_bar_height, area.right - window_margin,
                    area.bottom - window_margin};
        paint_bar(dc, bar, window_track_colour);
        EndPaint(window, &paint);
        return 0;
    }
    return common_message(window, message, w, l);
}

static bool register_class(const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSW kind;
    memset(&kind, 0, sizeof kind);
    kind.lpfnWndProc = procedure;
    kind.hInstance = GetModuleHandleW(NULL);
    kind.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_APPSTARTING);
    kind.lpszClassName = name;
    // A class left registered by an earlier call counts as success, so a window can be shown again
    // in the same process.
    return RegisterClassW(&kind) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND show_splash_bar(HWND splash)
{
    RECT picture;
    // The bar is sized from the splash's screen rectangle only once, here; nothing in this code
    // moves it if the splash moves.
    if (splash == NULL || !GetWindowRect(splash, &picture) || !register_class(splash_bar_class, splash_bar_procedure)) {
        return NULL;
    }
    // On top of the splash (which is not topmost), out of the taskbar and
    // the task switcher.
    HWND bar = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, splash_bar_class, NULL, WS_POPUP,
                               picture.left, picture.bottom - splash_bar_height, picture.right - picture.left,
                               splash_bar_height, NULL, NULL, GetModuleHandleW(NULL), NULL);
    if (bar != NULL) {
        ShowWindow(bar, SW_SHOWNOACTIVATE);
    }
    return bar;
}

// The package's file name without its folder and its ".exe": the name the
// user started.
static void read_window_title()
{
    static wchar_t own_path[path_capacity];
    DWORD length = GetModuleFileNameW(NULL, own_path, path_capacity);
    // A length at capacity means the path was cut, so the generic title is used instead.
    if (length == 0 || length >= path_capacity) {
        wcscpy(window_title, L"Unpacking");
        return;
    }
    const wchar_t* name = own_path + length;
    while (name > own_path && name[-1] != L'\\' && name[-1] != L'/') {
        name--;
    }
    size_t name_length = (size_t)(own_path + length - name);
    // Only a name longer than the extension loses it, compared without case: MyApp.EXE gives
    // MyApp, while a file named just .exe keeps its name.
    if (name_length > 4 && CompareStringOrdinal(name + name_length - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL) {
        name_length -= 4;
    }
    if (name_length >= window_title_capacity) {
        name_length = window_title_capacity - 1;
    }
    memcpy(window_title, name, name_length * sizeof(wchar_t));
    window_title[name_length] = 0;
}

HWND show_progress_window()
{
    if (!register_class(window_class, window_procedure)) {
        return NULL;
    }
    read_window_title();
    // A caption with the name and nothing to close it by: the window goes
    // when the unpacking ends.
    const DWORD style = WS_POPUP | WS_CAPTION;
    const DWORD extended = WS_EX_NOACTIVATE | WS_EX_APPWINDOW;
    RECT frame = {0, 0, window_client_width, window_client_height};
    // Gives the outer size needed for a 360 by 76 client area with this caption.
    AdjustWindowRectEx(&frame, style, FALSE, extended);
    LONG width = frame.right - frame.left;
    LONG height = frame.bottom - frame.top;
    MONITORINFO monitor;
    memset(&monitor, 0, sizeof monitor);
    monitor.cbSize = sizeof monitor;
    // The point 0,0 lies on the primary monitor, which is also the fallback. The window is centred
    // in that monitor's work area, clear of the taskbar.
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    HWND window = CreateWindowExW(extended, window_class, window_title, style,
                                  work.left + (work.right - work.left - width) / 2,
                                  work.top + (work.bottom - work.top - height) / 2, width, height, NULL, NULL,
                                  GetModuleHandleW(NULL), NULL);
    if (window != NULL) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
    }
    return window;
}
