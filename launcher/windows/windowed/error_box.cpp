#include "launcher/windows/windowed/windowed.h"

#include "launcher/windows/system/own_path.h"
#include "launcher/windows/splash/window.h"
#include "launcher/windows/system/paths.h"

#include <stdio.h>
#include <string.h>

enum {
    box_text_capacity = 8192,
    box_title_capacity = 1024,
};

static char narrow_text[box_text_capacity];
static wchar_t box_text[box_text_capacity];
static wchar_t box_title[box_title_capacity];

// The title: the launcher's file name without its extension, the name the
// user knows the program by (MyApp for MyApp.exe).
static const wchar_t* program_name()
{
    const wchar_t* name = path_name_part(own_executable_path());
    size_t length = wcslen(name);
    const wchar_t* dot = wcsrchr(name, L'.');
    if (dot != NULL) {
        length = (size_t)(dot - name);
    }
    if (length == 0 || length >= box_title_capacity) {
        return L"onefile";
    }
    wmemcpy(box_title, name, length);
    box_title[length] = 0;
    return box_title;
}

bool window_station_is_interactive()
{
    USEROBJECTFLAGS flags;
    HWINSTA station = GetProcessWindowStation();
    if (station == NULL || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, NULL)) {
        // Nothing to tell by: as a program of the desktop.
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void show_fatal_line_box(const char* format, va_list arguments)
{
    // The line as the stream would have had it: the runtime turns each
    // wide path into narrow text the same way. A line longer than the box's
    // buffer is shown cut; the box is read by a person.
    vsnprintf(narrow_text, sizeof narrow_text, format, arguments);
    narrow_text[box_text_capacity - 1] = 0;
    // Each byte of the line becomes the UTF-16 unit of the same value, the
    // launcher's one narrow-to-wide rule. The line feeds at its end (and
    // those of the system's text before its closing parenthesis) are
    // dropped or become spaces: the box wraps text itself.
    size_t length = strlen(narrow_text);
    while (length > 0 && (narrow_text[length - 1] == '\n' || narrow_text[length - 1] == '\r')) {
        length--;
    }
    size_t written = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = (unsigned char)narrow_text[i];
        if (byte == '\r') {
            continue;
        }
        box_text[written++] = byte == '\n' ? L' ' : (wchar_t)byte;
    }
    box_text[written] = 0;
    // The splash would stand over the box, and stay up as long as it does.
    close_splash_screen();
    MessageBoxW(NULL, box_text, program_name(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
