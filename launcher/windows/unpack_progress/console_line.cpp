/*
 * Draws the unpacking progress as one line on the console of standard error, and blanks it
 * afterwards. Each draw starts with a carriage return so that it writes over the one before, and
 * the longest length drawn is kept so that wipe_console_line covers every unit an earlier draw
 * left.
 */
#include "launcher/windows/unpack_progress/console_line.h"

#include "launcher/common/progress_text.h"
#include "launcher/windows/base/state.h"

#include <windows.h>

// The longest line drawn, in units: what the wipe covers.
static DWORD drawn_length;

bool console_line_possible()
{
    DWORD mode = 0;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    return error != NULL && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode);
}

static void write_console(const wchar_t* text, DWORD length)
{
    DWORD written = 0;
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, NULL);
}

void draw_console_line()
{
    // One unit more than the text's capacity, for the leading carriage return.
    wchar_t line[1 + onefile::progress_text_capacity];
    line[0] = L'\r';
    uint64_t done = (uint64_t)launcher_state.unpacked_bytes;
    DWORD length = (DWORD)onefile::progress_text(line + 1, done, launcher_state.unpack_total);
    write_console(line, length + 1);
    if (length > drawn_length) {
        drawn_length = length;
    }
}

void wipe_console_line()
{
    if (drawn_length == 0) {
        return;
    }
    wchar_t blank[2 + onefile::progress_text_capacity];
    DWORD at = 0;
    blank[at++] = L'\r';
    for (DWORD i = 0; i < drawn_length; i++) {
        blank[at++] = L' ';
    }
    blank[at++] = L'\r';
    write_console(blank, at);
    drawn_length = 0;
}
