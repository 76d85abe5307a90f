// The boot identity from the kernel's boot UUID (boot.h).
#include "launcher/linux/cache/boot.h"

#include <fcntl.h>
#include <unistd.h>

const char* cache_boot_id_path = "/proc/sys/kernel/random/boot_id";

uint64_t boot_identity_from_text(const char* text, long length)
{
    uint64_t halves[2] = {0, 0};
    int digits = 0;
    // Parsing stops at the first newline or after length characters; a '-' is skipped wherever it
    // stands, and any other non-hex character gives 0.
    for (long i = 0; i < length && text[i] != '\n'; i++) {
        char c = text[i];
        unsigned value;
        if (c >= '0' && c <= '9') {
            value = (unsigned)(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = (unsigned)(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value = (unsigned)(c - 'A' + 10);
        } else if (c == '-') {
            continue;
        } else {
            return 0;
        }
        // A 33rd digit gives 0 instead of shifting earlier digits out.
        if (digits == 32) {
            return 0;
        }
        // Digits 0 to 15 fill halves[0] and 16 to 31 fill halves[1], each shifted in from the
        // right.
        halves[digits / 16] = (halves[digits / 16] << 4) | value;
        digits++;
    }
    if (digits != 32) {
        return 0;
    }
    uint64_t identity = halves[0] ^ halves[1];
    return identity != 0 ? identity : 1;
}

uint64_t current_boot_identity()
{
    int file = open(cache_boot_id_path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char text[64];
    // One read of up to 64 bytes; a read that ends before 32 digits yields 0.
    ssize_t got = read(file, text, sizeof text);
    close(file);
    return got > 0 ? boot_identity_from_text(text, (long)got) : 0;
}

bool is_same_boot(uint64_t recorded, uint64_t current)
{
    // A recorded 0 never matches, so an unknown boot always leads to reading the files back.
    return recorded != 0 && recorded == current;
}
