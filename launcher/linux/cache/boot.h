// Which boot of the machine this is, for the completion record.
//
// A file system may keep a file's name and size through a crash and lose
// its data; the staging folder is flushed before it is published, but a
// folder is also trusted after the files in it were changed in place by
// something else, and contents are not read at every start (that would
// cost as much as unpacking). So the completion record names the boot it
// was written (or last read back) in, and the first start in another boot
// reads every file back before it runs from the folder.
//
// Linux names each boot with a random UUID, /proc/sys/kernel/random/boot_id
// (36 characters and a newline: 32 hex digits in groups joined by '-').
// The identity is its two 64-bit halves (the first 16 digits, the last 16)
// joined with XOR, which keeps the randomness of both; never 0, which the
// record uses for "unknown" (1 stands in for it).
#pragma once

#include <stdint.h>

// Where the boot's UUID is read; a test points it at a file of its own.
extern const char* cache_boot_id_path;

// The identity of this boot, or 0 when it cannot be read: every start then
// reads the files back.
uint64_t current_boot_identity();

// The identity of the UUID in text (as the file holds it); 0 when it is
// not 32 hex digits with '-' between groups.
uint64_t boot_identity_from_text(const char* text, long length);

// Whether a record's identity names this boot: equal and known.
bool is_same_boot(uint64_t recorded, uint64_t current);
