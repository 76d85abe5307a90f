#include "launcher/linux/unpack_progress/progress_line.h"

#include "format/attached_data.h"
#include "launcher/common/progress_text.h"
#include "launcher/linux/base/state.h"

#include <zstd.h>

#include <errno.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

struct progress_line_record {
    bool wanted;
    uint64_t began_ms;
    uint64_t drawn_ms;
    // Units on the terminal now, to wipe: 0 when nothing is drawn.
    size_t drawn_length;
};
static progress_line_record progress;

static uint64_t monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// The line is a courtesy: a terminal that takes no more is left alone.
static void write_all(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(2, text, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        length -= (size_t)written;
    }
}

void begin_progress_line()
{
    progress.wanted = launcher.progress_line && isatty(2) == 1;
    progress.began_ms = monotonic_ms();
    progress.drawn_ms = 0;
    progress.drawn_length = 0;
}

uint64_t single_frame_content(const void* frames, size_t length)
{
    size_t first = ZSTD_findFrameCompressedSize(frames, length);
    unsigned long long content = ZSTD_getFrameContentSize(frames, length);
    if (ZSTD_isError(first) || first + onefile::attached_trailer_size != length ||
        content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) {
        return 0;
    }
    return content;
}

bool progress_line_wanted()
{
    return progress.wanted;
}

void show_progress_line()
{
    if (!progress.wanted) {
        return;
    }
    uint64_t now = monotonic_ms();
    if (now - progress.began_ms < onefile::unpack_progress_delay_ms ||
        (progress.drawn_ms != 0 && now - progress.drawn_ms < onefile::unpack_line_period_ms)) {
        return;
    }
    progress.drawn_ms = now;
    char line[1 + onefile::progress_text_capacity];
    line[0] = '\r';
    uint64_t done = __atomic_load_n(&launcher.unpacked_bytes, __ATOMIC_RELAXED);
    size_t length = 1 + onefile::progress_text(line + 1, done, launcher.unpack_total);
    write_all(line, length);
    if (length - 1 > progress.drawn_length) {
        progress.drawn_length = length - 1;
    }
}

void end_progress_line()
{
    if (progress.drawn_length == 0) {
        return;
    }
    // Spaces over the longest line drawn, then back to the line's start.
    char blank[2 + onefile::progress_text_capacity];
    size_t at = 0;
    blank[at++] = '\r';
    for (size_t i = 0; i < progress.drawn_length; i++) {
        blank[at++] = ' ';
    }
    blank[at++] = '\r';
    write_all(blank, at);
    progress.drawn_length = 0;
}
