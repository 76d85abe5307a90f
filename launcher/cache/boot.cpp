#include "launcher/cache/boot.h"

#include "launcher/system/file_time.h"

#include <windows.h>

// Boot moment as now minus the time since boot, in FILETIME ticks, with 0 when that would go below
// zero; two such moments are one boot when the recorded one is nonzero and within
// boot_identity_tolerance.
uint64_t boot_identity_from(uint64_t now_filetime, uint64_t milliseconds_since_boot)
{
    // Milliseconds to 100 ns units: 5000 ms gives 50,000,000.
    uint64_t since_boot = milliseconds_since_boot * 10000;
    return since_boot < now_filetime ? now_filetime - since_boot : 0;
}

uint64_t current_boot_identity()
{
    return boot_identity_from(system_time_ticks(), GetTickCount64());
}

bool is_same_boot(uint64_t recorded, uint64_t current)
{
    uint64_t difference = recorded > current ? recorded - current : current - recorded;
    return recorded != 0 && difference <= boot_identity_tolerance;
}
