#include "launcher/windows/session_end/session_end.h"

#include "launcher/windows/run_end/events.h"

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
// What the end of the session does. Windows asks the processes of a
// session to end in the order of their shutdown level, highest first; the
// launcher lowers its own below the default its child has (and every
// process the child starts), so that it is asked after them, and it never
// ends them itself: the program is asked by Windows and may save its work
// first. WM_ENDSESSION with wParam TRUE says the session ends for certain;
// once the window procedure returns, the system may end the process at any
// moment. So the clean-up runs inside it, before the answer: the console
// handler's own routine for CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT, which
// removes the folder when nothing of the program runs any more and leaves
// it to the sweep of a later start otherwise; when the program has
// already ended and the main thread is removing the folder, the answer
// waits for that (bounded). WM_QUERYENDSESSION only asks, and a later
// program may still cancel the end: nothing is done then, and the answer
// is yes.
// (Wine's wineboot ignores shutdown levels: it asks processes in the order
// of their ids, often the launcher before its child; the child is still
// asked, after the launcher has ended.)
//
// ENDSESSION_CLOSEAPP in lParam is no end of the session: Restart Manager
// (an installer, an update) asks this one program to close, usually
// because it holds the package's executable. The launcher passes the close
// on to the program's windows, as WM_CLOSE, and keeps running: the program
// closes as its user would close it, and the run ends the ordinary way.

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
    // Below the applications' default (0x280), at the low end of their
    // range (0x100 to 0x3FF): asked after the program.
    shutdown_level = 0x100,
};

static LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if ((lparam & ENDSESSION_CLOSEAPP) != 0) {
            if (wparam) {
                ask_program_to_close();
            }
        } else if (wparam) {
            clean_up_for_event((lparam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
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
    SetProcessShutdownParameters(shutdown_level, 0);
    // Not waited for: the window costs the start of the child nothing. The
    // thread ends with the process.
    HANDLE thread = CreateThread(NULL, 0, session_end_thread, NULL, 0, NULL);
    if (thread != NULL) {
        CloseHandle(thread);
    }
}
