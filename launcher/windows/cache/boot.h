// Which boot of the machine this is, for the completion record.
//
// NTFS journals metadata, not file data: after a power cut or crash, files
// written shortly before may keep their names and sizes but hold zeros,
// while the later rename that published their folder survives. Rather than
// flush every file before publishing (costly for thousands of files), the
// completion record names the boot it was written in, and the first start
// in another boot reads every file back before trusting the folder.
//
// An identity has one of two forms, told apart by its top bit:
//   - a counter identity, (1 << 63) | the system's boot counter, where
//     Windows keeps one (boot_identity_from_counter);
//   - a clock identity, the moment the machine started (boot_identity_from),
//     where it keeps none (Wine, some systems). Any real date lies far below
//     2^63 FILETIME units (the year 30,828), so its top bit is clear.
#pragma once

#include <stdint.h>

enum : uint64_t {
    // Two readings of one boot's clock identity differ by the tick's
    // resolution and by clock adjustments; two boots differ by at least the
    // earlier one's whole session (start-up, running the program, the
    // restart itself), far more than this. A reading taken as another boot
    // costs one check of the files, never safety.
    boot_identity_tolerance = 10ull * 10000000ull,  // 10 s in FILETIME units
    boot_counter_flag = 1ull << 63,
};

// The moment the machine started, in FILETIME units (100 ns since 1601):
// the time now less the time since the start, which counts sleep and
// hibernation too, so it stays the same until the next restart.
uint64_t boot_identity_from(uint64_t now_filetime, uint64_t milliseconds_since_boot);

// The identity of the boot the system's boot counter names.
uint64_t boot_identity_from_counter(uint32_t boot_counter);

// The counter identity where the system keeps a boot counter, else the
// clock identity from the system's clock and tick count: the one place the
// launcher reads it.
uint64_t current_boot_identity();

// Whether two identities name the same boot: two counter identities when
// equal, two clock identities when within the tolerance, one of each never
// (a record written before the counter could be read, or on another
// system: the files are read back once).
bool is_same_boot(uint64_t recorded, uint64_t current);
