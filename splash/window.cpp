// The failed-window check is an assertion that must hold in every build.
#undef NDEBUG
#include <assert.h>

#include "splash/window.h"

#include "launcher/state.h"
#include "splash/image.h"
#include "target/templates.h"

#include <shlwapi.h>

#include <string.h>

// {TEMP} and {PID} are filled in by expand_path_template. The packed program deletes this file to
// close the splash.
static const wchar_t feedback_template[] = L"{TEMP}\\onefile_{PID}_splash_feedback.tmp";

// The class uses DefWindowProcA and paints nothing itself: the layered window's picture comes only
// from UpdateLayeredWindow below.
HWND show_splash_window(HBITMAP bitmap)
{
    WNDCLASSA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.style = 0;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = NULL;
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.lpszClassName = "Splash";
    RegisterClassA(&window_class);

    // Created at zero size. Position and size are given by UpdateLayeredWindow once the bitmap is
    // measured.
    HWND splash_window = CreateWindowExA(WS_EX_LAYERED, "Splash", NULL, WS_POPUP | WS_VISIBLE | 0x80, 0, 0, 0,
                                         0, NULL, NULL, NULL, NULL);
    assert(splash_window != NULL);

    BITMAP picture;
    memset(&picture, 0, sizeof picture);
    // If GetObjectA fails, the zeroed struct leaves width and height at 0.
    GetObjectA(bitmap, sizeof picture, &picture);
    LONG width = picture.bmWidth;
    LONG height = picture.bmHeight;

    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor_info;
    memset(&monitor_info, 0, sizeof monitor_info);
    monitor_info.cbSize = sizeof monitor_info;
    GetMonitorInfoA(monitor, &monitor_info);
    // Centred in the primary monitor's work area: a work area from 0 to 1920 and a 600-wide
    // picture give x = 660.
    const RECT& work = monitor_info.rcWork;
    // Signed arithmetic, truncating toward zero: a picture wider than the
    // work area gets a negative offset.
    POINT position = {work.left + (work.right - work.left - width) / 2,
                      work.top + (work.bottom - work.top - height) / 2};
    SIZE size = {width, height};

    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ replaced = SelectObject(memory, bitmap);
    POINT source = {0, 0};
    // Full constant opacity, with the bitmap's own per-pixel alpha.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(splash_window, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA);
    // The memory DC's original bitmap is selected back before the DC is deleted.
    SelectObject(memory, replaced);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return splash_window;
}

void start_splash_screen()
{
    HBITMAP bitmap = load_splash_image();
    if (bitmap == NULL) {
        return;
    }
    launcher_state.splash_window = show_splash_window(bitmap);
    // If the path cannot be expanded, the window stays up and splash_active stays false, so
    // check_splash_feedback returns at once.
    if (!expand_path_template(launcher_state.splash_feedback_path, feedback_template, path_capacity)) {
        return;
    }
    // CREATE_ALWAYS creates or truncates the file. If it cannot be made, the splash is still
    // marked active, and the first check finds no file and closes it.
    HANDLE file = CreateFileW(launcher_state.splash_feedback_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL,
                              CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    launcher_state.splash_active = true;
}

// Called repeatedly: the splash stays while the file exists. Once it is gone, the window is
// destroyed and splash_active is cleared, so later calls do nothing.
void check_splash_feedback()
{
    if (!launcher_state.splash_active) {
        return;
    }
    if (PathFileExistsW(launcher_state.splash_feedback_path)) {
        return;
    }
    if (launcher_state.splash_window != NULL) {
        // The window had the focus; under Wine on an X display without a
        // window manager this call waits up to 2 s for one before it returns.
        DestroyWindow(launcher_state.splash_window);
        launcher_state.splash_window = NULL;
    }
    launcher_state.splash_active = false;
}
