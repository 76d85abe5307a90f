// The progress line of a console package packed --unpack-progress line:
// "Unpacking: 45% (180 of 400 MB)" on standard error, redrawn in place with
// a carriage return, only when standard error is a console.
#pragma once

// Whether standard error is a console (a file or a pipe gets nothing).
bool console_line_possible();
// The line as the counts stand now.
void draw_console_line();
// Spaces over the line and back to its start, so that the program's
// output begins on a clean line; nothing when no line was drawn.
void wipe_console_line();
