// What a start shows of its unpacking, alike on both launchers: when it
// shows anything, how often it redraws, and the line's words, e.g.
// "Unpacking: 45% (180 of 400 MB)". Written over the unit type, as the
// rest of the core is: wchar_t for a Windows console or window, char for
// a Linux terminal.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    // A start quicker than this shows nothing: a flash of a bar or a
    // window is worse than none.
    unpack_progress_delay_ms = 1000,
    // A line on a terminal is redrawn at most this often, a window's bar as
    // often: often enough to move, rare enough to cost nothing.
    unpack_line_period_ms = 100,
    unpack_window_period_ms = 250,
    // The longest text progress_text writes, its 0 unit included.
    progress_text_capacity = 64,
};

// Percent of total that done is, 0..100; total 0 means unknown (0 back).
inline uint32_t progress_percent(uint64_t done, uint64_t total)
{
    if (total == 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    // Without overflow for any size a package can have: below 2^57 bytes
    // the product fits, above it the fraction is taken on MiB.
    if (done < (1ull << 57)) {
        return (uint32_t)(done * 100 / total);
    }
    return (uint32_t)((done >> 20) * 100 / ((total >> 20) ? (total >> 20) : 1));
}

template <typename unit>
size_t append_progress_ascii(unit* out, size_t at, const char* text)
{
    while (*text != 0 && at + 1 < progress_text_capacity) {
        out[at++] = (unit)*text++;
    }
    return at;
}

template <typename unit>
size_t append_progress_number(unit* out, size_t at, uint64_t value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && at + 1 < progress_text_capacity) {
        out[at++] = (unit)digits[--count];
    }
    return at;
}

// Writes the line (without '\r' or a line end) into out, which holds
// progress_text_capacity units, and a 0 unit after it; returns its length.
// Megabytes are decimal (10^6 bytes), as file managers show a file's size;
// with total 0 (unknown) only what is done is said.
template <typename unit>
size_t progress_text(unit* out, uint64_t done, uint64_t total)
{
    const uint64_t megabyte = 1000000;
    size_t at = append_progress_ascii(out, 0, "Unpacking: ");
    if (total == 0) {
        at = append_progress_number(out, at, done / megabyte);
        at = append_progress_ascii(out, at, " MB");
    } else {
        if (done > total) {
            done = total;
        }
        at = append_progress_number(out, at, progress_percent(done, total));
        at = append_progress_ascii(out, at, "% (");
        at = append_progress_number(out, at, done / megabyte);
        at = append_progress_ascii(out, at, " of ");
        at = append_progress_number(out, at, total / megabyte);
        at = append_progress_ascii(out, at, " MB)");
    }
    out[at] = 0;
    return at;
}

} // namespace onefile
