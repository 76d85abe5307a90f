// The time as a FILETIME count (100 ns units since 1601, UTC): what the
// per-run folder's name carries, on Linux as on Windows (format/run_names.h).
#pragma once

#include <stdint.h>
#include <time.h>

inline uint64_t filetime_now()
{
    // Seconds from 1601 to 1970.
    const uint64_t epoch_seconds = 11644473600ull;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ((uint64_t)now.tv_sec + epoch_seconds) * 10000000ull + (uint64_t)now.tv_nsec / 100;
}
