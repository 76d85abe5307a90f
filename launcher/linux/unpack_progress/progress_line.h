// The progress line of a package packed --unpack-progress line: while the
// files are unpacked, once that has taken a second, "Unpacking: 45% (180 of
// 400 MB)" on standard error, redrawn in place, and wiped at the end so
// the program's output starts on a clean line. Only when standard error is
// a terminal: a pipe or a file gets nothing. Drawn by the main thread
// alone, from the counts in the process-wide record.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Before the unpacking: whether the line is asked for and can be shown,
// and when the unpacking began.
void begin_progress_line();
// The record stream's length when the attached data (length bytes after
// its header, trailer included) is a single frame that says its content
// size; 0 (unknown) otherwise. A package with a frame index has it there.
uint64_t single_frame_content(const void* frames, size_t length);
// Whether the line is shown: those who wait may then wake for it every
// onefile::unpack_line_period_ms.
bool progress_line_wanted();
// Redraws the line when its time has come; cheap to call far more often.
void show_progress_line();
// After the unpacking, whether it finished or not: wipes a line drawn.
void end_progress_line();
