// FILETIME counts: see file_time.h.
#include "launcher/windows/system/file_time.h"

uint64_t filetime_ticks(const FILETIME& time)
{
    // The high half fills the top 32 bits: high 1 and low 5 give 4294967301.
    return ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

uint64_t system_time_ticks()
{
    FILETIME now = {0, 0};
    GetSystemTimeAsFileTime(&now);
    return filetime_ticks(now);
}

bool process_start_ticks(HANDLE process, uint64_t* ticks)
{
    FILETIME created, exited, kernel, user;
    // Only the creation time is kept; the other three are outputs the call requires.
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return false;
    }
    *ticks = filetime_ticks(created);
    return true;
}
