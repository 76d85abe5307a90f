#include "launcher/session_end/session_end.h"

#include "launcher/unpack_folder/cleanup.h"

#include <windows.h>

// Why a window. A console process that loads user32 (every launcher does,
// for the splash) is sent no CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT, and a
// GUI-subsystem process no console event at all. What reaches every process
// at the end of a session is WM_QUERYENDSESSION and WM_ENDSESSION, sent to
// its top-level windows (a message-only window gets neither). The window is
// never shown, and its thread does nothing but answer messages, so its
// answer is prompt whatever the main thread does. The splash window, on the
// main thread, answers nothing while it is up: Wine's wineboot then waits
// for the launcher until it ends, and Windows treats it as a program that
// does not respond; the splash is meant to go within the program's first
// moments.
//
// What the end of the session does. WM_ENDSESSION with wParam TRUE says the
// session ends for certain; once the window procedure returns, the system
// may end the process at any moment. So the clean-up runs inside it, before
// the answer: the console control handler's own routine for CTRL_LOGOFF_EVENT
// or CTRL_SHUTDOWN_EVENT (the child gets its grace, then is terminated; the
// folder goes). WM_QUERYENDSESSION only asks, and a later program may still
// cancel the end: nothing is done then, and the answer is yes.

static const wchar_t session_window_class[] = L"OnefileSessionEnd";

// The window is made a second after the start. A process's first window
// loads and connects the display driver: next to nothing on Windows, but
// some 40 ms of work under Wine, which on a busy machine showed as a later
// child start when it ran beside unpacking and the child's own start. A
// second later it runs beside the child's work instead, and a launcher that
// ends within the second never makes it. The end of a session within the
// first second of a start is not seen: the folder of such a start stays.
enum {
    window_delay_ms = 1000,
};

static LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wparam) {
            console_control_handler((lparam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

static DWORD WINAPI session_end_thread(void*)
{
    Sleep(window_delay_ms);
    WNDCLASSW window_class;
    ZeroMemory(&window_class, sizeof window_class);
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = GetModuleHandleW(NULL);
    window_class.lpszClassName = session_window_class;
    RegisterClassW(&window_class);
    // Top-level (no parent, not HWND_MESSAGE) and without WS_VISIBLE.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, session_window_class, L"", WS_POPUP, 0, 0, 0, 0, NULL, NULL,
                                  window_class.hInstance, NULL);
    if (window == NULL) {
        // Without it the launcher runs as before; only the end of a
        // session goes unnoticed.
        return 0;
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

void start_session_end_watch()
{
    // Not waited for: the window costs the start of the child nothing. The
    // thread ends with the process.
    HANDLE thread = CreateThread(NULL, 0, session_end_thread, NULL, 0, NULL);
    if (thread != NULL) {
        CloseHandle(thread);
    }
}
