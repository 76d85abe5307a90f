// Resource (Windows) or section (Linux) 37 of a package packed with
// --unpack-progress off or line: what a start shows while it unpacks.
// Without it a start shows the default (unpack_progress_auto).
//
// Resource 37: one byte, nothing else.
//
//   1  off:  nothing at all, not the bar on the splash nor the window of a
//            windowed package
//   2  line: as the default, and besides a console or Linux package writes
//            a progress line on standard error when that is a terminal
#pragma once

#include <stdint.h>

namespace onefile {

enum unpack_progress : unsigned char {
    unpack_progress_auto = 0,  // the default: never stored
    unpack_progress_off = 1,
    unpack_progress_line = 2,
};

enum : uint32_t {
    unpack_progress_size = 1,
};

// Writes resource 37 for mode (unpack_progress_size bytes); never asked
// for unpack_progress_auto, which is stored as no resource.
void make_unpack_progress(unsigned char* setting, unpack_progress mode);

// Reads resource 37 (size bytes). True when it is exactly one known stored
// value; *mode is then that value. A start that gets false keeps the
// default.
bool read_unpack_progress(const unsigned char* data, uint64_t size, unpack_progress* mode);

} // namespace onefile
