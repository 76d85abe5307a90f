#include "launcher/windows/windowed/windowed.h"

#include "launcher/windows/child/run_child.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/run_end/events.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

// A GUI-subsystem process gets no console. Started from Explorer, a
// shortcut or the Start menu it has no standard handles either (they are
// null); started from cmd or PowerShell it shares their console only once
// it attaches to it, and it keeps any handle the command line redirected
// (`app.exe > out.txt`, a pipe from a script), which it inherits as any
// program does.

static bool handle_is_usable(HANDLE handle)
{
    if (handle == NULL || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool stream_is_usable(FILE* stream)
{
    intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && handle != -2 && handle_is_usable((HANDLE)handle);
}

// The console's own input or output, inheritable, so the child that is
// given it through its start-up record can use it.
static HANDLE open_console(const wchar_t* name, DWORD access)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
}

// The runtime bound descriptors 0 to 2 when the process started, when
// there was nothing to bind them to: point the one given at handle. The
// descriptor gets a duplicate, so the standard handle stays ours.
static void bind_descriptor(int descriptor, HANDLE handle, int mode)
{
    HANDLE copy = NULL;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    int opened = _open_osfhandle((intptr_t)copy, mode);
    if (opened < 0) {
        CloseHandle(copy);
        return;
    }
    _dup2(opened, descriptor);
    _close(opened);
}

// A missing standard handle becomes the attached console's; a redirected
// one stays as it is.
static void use_console_where_missing(DWORD which, const wchar_t* console_name, DWORD access, int descriptor, int mode)
{
    if (handle_is_usable(GetStdHandle(which))) {
        return;
    }
    HANDLE console = open_console(console_name, access);
    if (console == INVALID_HANDLE_VALUE) {
        return;
    }
    SetStdHandle(which, console);
    bind_descriptor(descriptor, console, mode);
}

// The console the launcher attached to is its parent's: whatever runs in it
// next (the user's next command) gets its events too. Once the child runs,
// the launcher lets go of it, so that neither an interrupt typed there nor
// closing it ends a GUI program that never had a console; a console child
// shares it on its own and still gets its own events.
static void let_go_of_console()
{
    FreeConsole();
}

// Fatal lines keep their stream when it can be written, as in the console
// launcher. A line for an unusable stream goes to the other one when that
// can be written (nothing is lost, and a script that redirects only
// standard error never waits on a box); only when neither can be written,
// a message box shows it.
static bool route_fatal_line(FILE* stream, const char* format, va_list arguments)
{
    if (stream_is_usable(stream)) {
        return false;
    }
    FILE* other = stream == stdout ? stderr : stdout;
    if (stream_is_usable(other)) {
        vfprintf(other, format, arguments);
        fflush(other);
        return true;
    }
    // A message box off the interactive window station (a service) would
    // never be answered: there the line goes nowhere, and the launcher
    // ends.
    if (window_station_is_interactive()) {
        show_fatal_line_box(format, arguments);
    }
    return true;
}

void set_up_windowed_launcher()
{
    // Attached, a console child started later shares this console (as it
    // shares the console launcher's), and console events reach the
    // launcher's handler. Fails when the parent has no console, which is
    // the desktop case.
    bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
    if (attached) {
        // Before the child runs, an interrupt typed in that console is
        // not for the GUI program either.
        ignore_console_interrupts();
        after_child_started = let_go_of_console;
        use_console_where_missing(STD_INPUT_HANDLE, L"CONIN$", GENERIC_READ | GENERIC_WRITE, 0, _O_RDONLY | _O_TEXT);
        use_console_where_missing(STD_OUTPUT_HANDLE, L"CONOUT$", GENERIC_READ | GENERIC_WRITE, 1, _O_WRONLY | _O_TEXT);
        use_console_where_missing(STD_ERROR_HANDLE, L"CONOUT$", GENERIC_READ | GENERIC_WRITE, 2, _O_WRONLY | _O_TEXT);
    } else {
        // No console to share: a console child would get a console window
        // of its own for its whole run. It gets a console without a window
        // instead; it still gets our standard handles, so redirected output
        // is captured. A GUI child ignores the flag.
        child_creation_flags |= CREATE_NO_WINDOW;
    }
    fatal_line_elsewhere = route_fatal_line;
    // The runtime's own reports (a failed assertion, an abort) go to a
    // message box in a GUI program; where standard error can be read they
    // go there, as in the console launcher, and a script never waits on a
    // box.
    if (stream_is_usable(stderr) || !window_station_is_interactive()) {
        _set_error_mode(_OUT_TO_STDERR);
    }
}
