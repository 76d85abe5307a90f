/*
 * Turns packing_progress snapshots into a status line and a closing summary. update is called
 * repeatedly: it records when the compressor first takes input, throttles printing to the interval
 * for terminal or log output, and prints the text figures builds. On a terminal the line is
 * redrawn after a carriage return and padded with spaces to cover a longer previous one. clear
 * blanks that line, and summary calls clear before printing its two lines.
 */
#include "pack/cli/progress_display.h"

namespace onefile {

namespace {

// The minimum gap between printed lines: 250 ms on a terminal, 5 s in a log.
const auto terminal_interval = std::chrono::milliseconds(250);
const auto log_interval = std::chrono::seconds(5);
// The time left is shown once the rate has been measured over this long
// and a share of the input: earlier guesses swing too much to help.
const double estimate_after_seconds = 2.0;
// This threshold is a fraction: 0.01 means 1% of the stream consumed.
const double estimate_after_share = 0.01;

// Uses decimal megabytes: 2,500,000 bytes gives "2.5 MB".
std::string megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", (double)bytes / 1e6);
    return text;
}

// Rounds to the nearest second and drops the finest unit past an hour. 59.6 s becomes 60 and
// prints "1 min 00 s"; 3725 s prints "1 h 02 min".
std::string duration(double seconds)
{
    char text[32];
    long long whole = (long long)(seconds + 0.5);
    if (whole < 60) {
        // A value under one second still reads "1 s", never "0 s".
        std::snprintf(text, sizeof text, "%lld s", whole < 1 ? 1 : whole);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    }
    return text;
}

} // namespace

progress_display::progress_display(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal), start_(std::chrono::steady_clock::now()), last_shown_(start_)
{
}

std::string progress_display::figures(const packing_progress& state) const
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Until the compressor has taken input, only the bytes read are shown.
    if (!compressing_) {
        return megabytes(state.bytes_read) + " of " + megabytes(state.stream_length) +
               " read, compression not started yet";
    }
    // An empty stream counts as fully done (100%), which avoids dividing by zero.
    double share = state.stream_length ? (double)state.consumed / (double)state.stream_length : 1.0;
    // The cast truncates, so 99.9% shows as 99% until everything is consumed.
    std::string text = std::to_string((int)(share * 100)) + "%, " + megabytes(state.consumed) + " of " +
                       megabytes(state.stream_length) + " compressed into " + megabytes(state.produced);
    char figures[96];
    // The ratio appears only once output exists, so it never divides by zero.
    if (state.produced > 0) {
        std::snprintf(figures, sizeof figures, " (ratio %.2f)", (double)state.consumed / (double)state.produced);
        text += figures;
    }
    // The rate since the compressor started taking input: with large
    // jobs it takes none while the first job's input is read.
    double compressing = std::chrono::duration<double>(std::chrono::steady_clock::now() - compressing_since_).count();
    // The rate counts only input consumed after compression was first seen. The amount already
    // consumed at that moment is subtracted, so it does not inflate the rate.
    double rate = state.consumed > consumed_at_start_ && compressing > 0
                      ? (double)(state.consumed - consumed_at_start_) / compressing
                      : 0.0;
    // The MB/s printed is total consumed input over the time since construction, not `rate`.
    std::snprintf(figures, sizeof figures, ", %.1f MB/s", (seconds > 0 ? (double)state.consumed / seconds : 0.0) / 1e6);
    text += figures;
    // Time left is the remaining input divided by the rate: 100 MB left at 20 MB/s gives "about 5
    // s left".
    if (compressing >= estimate_after_seconds && share >= estimate_after_share && rate > 0) {
        text += ", about " + duration((double)(state.stream_length - state.consumed) / rate) + " left";
    }
    return text;
}

void progress_display::update(const packing_progress& state)
{
    auto now = std::chrono::steady_clock::now();
    // Compression counts as started the first time consumed is non-zero. This is recorded once.
    if (!compressing_ && state.consumed > 0) {
        compressing_ = true;
        compressing_since_ = now;
        consumed_at_start_ = state.consumed;
    }
    // A finished snapshot prints nothing, leaving the end to summary. Because last_shown_ starts
    // at construction, the first line waits one interval.
    if (state.finished || now - last_shown_ < (terminal_ ? std::chrono::steady_clock::duration(terminal_interval)
                                                         : std::chrono::steady_clock::duration(log_interval))) {
        return;
    }
    last_shown_ = now;
    std::string line = "packing: " + figures(state);
    if (!terminal_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    // If the previous line was 60 characters and this one is 55, 5 spaces are appended.
    // last_width_ keeps the unpadded 55.
    size_t width = line.size();
    if (width < last_width_) {
        line.append(last_width_ - width, ' ');
    }
    last_width_ = width;
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
}

void progress_display::clear()
{
    if (terminal_ && last_width_ > 0) {
        // Overwrites the shown width with spaces and returns to column 0. It does nothing off a
        // terminal or when no line is shown.
        std::fprintf(out_, "\r%*s\r", (int)last_width_, "");
        last_width_ = 0;
    }
}

void progress_display::summary(const packing_progress& state, uint64_t attached_size, uint64_t output_size,
                               const std::string& output_name, const std::string& first_line, const char* target,
                               uint64_t links)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    clear();
    std::fprintf(out_, "%s\n", first_line.c_str());
    std::string also;
    if (links > 0) {
        also = " and " + std::to_string(links) + " symbolic link" + (links == 1 ? "" : "s");
    }
    // The ratio is bytes read over attached size, printed as 0 when nothing is attached. The
    // target's parentheses are added only when target is non-null.
    std::fprintf(out_,
                 "packed %llu file%s%s, %s, into %s in %.1f s (%.1f MB/s): attached data %s (ratio %.2f), "
                 "executable %s%s%s%s\n",
                 (unsigned long long)state.files_done, state.files_done == 1 ? "" : "s", also.c_str(), megabytes(state.bytes_read).c_str(), output_name.c_str(),
                 seconds, seconds > 0 ? (double)state.bytes_read / 1e6 / seconds : 0.0,
                 megabytes(attached_size).c_str(), attached_size ? (double)state.bytes_read / (double)attached_size : 0.0,
                 megabytes(output_size).c_str(), target ? " (" : "", target ? target : "", target ? ")" : "");
    std::fflush(out_);
}

} // namespace onefile
