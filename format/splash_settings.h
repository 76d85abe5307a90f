// Resource 33 of a package packed with --splash-until: when the launcher
// takes the splash down. Without the resource the splash goes when the
// child deletes the feedback file, or when the child ends.
//
// Resource 33:
//
//   "OFSPLSH1"     8 bytes: magic and layout version '1'
//   u8 until       1: also when the program shows its first visible
//                  top-level window (splash_until_window)
//
// Nothing follows. The feedback file ends the splash in every case.
#pragma once

#include <stdint.h>

namespace onefile {

enum : uint32_t {
    splash_settings_size = 9,
};

enum splash_until : unsigned char {
    splash_until_feedback = 0,  // the default: never stored
    splash_until_window = 1,
};

inline constexpr char splash_settings_magic[8] = {'O', 'F', 'S', 'P', 'L', 'S', 'H', '1'};

// Writes resource 33 for until (splash_settings_size bytes).
void make_splash_settings(unsigned char* settings, splash_until until);

// Reads resource 33 (size bytes). True when it is exactly one record of
// this layout with a known value; *until is then that value.
bool read_splash_settings(const unsigned char* data, uint64_t size, splash_until* until);

} // namespace onefile
