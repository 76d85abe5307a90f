// The boot identity: the system's boot counter where it has one, the clock
// less the time since the start elsewhere (boot.h).
#include "launcher/windows/cache/boot.h"

#include "launcher/windows/system/file_time.h"

#include <windows.h>

uint64_t boot_identity_from(uint64_t now_filetime, uint64_t milliseconds_since_boot)
{
    uint64_t since_boot = milliseconds_since_boot * 10000;
    return since_boot < now_filetime ? now_filetime - since_boot : 0;
}

uint64_t boot_identity_from_counter(uint32_t boot_counter)
{
    return boot_counter_flag | boot_counter;
}

// Windows counts its boots in the registry value BootId of the prefetcher's
// parameters, raised at every start of the system; only administrators
// (and the system) may change it. Microsoft documents no boot counter for
// programs: this value is not described at all, and the BootId of
// KUSER_SHARED_DATA appears in ntddk.h's declaration without a meaning,
// at an offset that earlier versions (Windows 7) use as padding. The value
// read by its name has a plain answer where it is missing (Wine 8, systems
// without the prefetcher's key), and the clock identity then stands in.
// Either way a wrong guess of "another boot" costs one reading of the
// files; the counter removes the clock identity's one weakness, a clock
// set by more than the tolerance between two starts of one boot, or two
// boots whose clock identities fall within it.
static bool read_boot_counter(uint32_t* counter)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE,
                                  L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\"
                                  L"PrefetchParameters",
                                  L"BootId", RRF_RT_REG_DWORD, NULL, &value, &size);
    if (status != ERROR_SUCCESS || size != sizeof value) {
        return false;
    }
    *counter = value;
    return true;
}

uint64_t current_boot_identity()
{
    uint32_t counter;
    if (read_boot_counter(&counter)) {
        return boot_identity_from_counter(counter);
    }
    return boot_identity_from(system_time_ticks(), GetTickCount64());
}

bool is_same_boot(uint64_t recorded, uint64_t current)
{
    bool recorded_counter = (recorded & boot_counter_flag) != 0;
    bool current_counter = (current & boot_counter_flag) != 0;
    if (recorded_counter || current_counter) {
        return recorded == current;
    }
    uint64_t difference = recorded > current ? recorded - current : current - recorded;
    return recorded != 0 && difference <= boot_identity_tolerance;
}
