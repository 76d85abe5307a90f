// What the windowed launcher (GUI subsystem, no console of its own) does
// that the console launcher does not. Everything else is the same code.
#pragma once

#include <windows.h>

#include <stdio.h>

// First thing in wmain: reach the console of whoever started us (a console
// user typed the command), give the standard handles and the runtime's
// streams something usable where there is a console, decide how the child
// is started, and where fatal lines go (standard_streams.cpp).
void set_up_windowed_launcher();

// Whether the runtime stream can be written: redirected to a file or pipe,
// or a console's. A launcher started from a desktop has none.
bool stream_is_usable(FILE* stream);

// Whether a window shown by this process can be seen and answered: false
// off the interactive window station (a service, a scheduled task run
// without a user).
bool window_station_is_interactive();

// The fatal line in a message box titled with the program's name, for when
// nobody can read either stream (error_box.cpp). Returns when the box is
// dismissed.
void show_fatal_line_box(const char* format, va_list arguments);
