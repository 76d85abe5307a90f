// The PE image checksum (the optional header's CheckSum field): a 16-bit
// ones'-complement-style sum of the file taken as little-endian words, with
// the CheckSum field itself counted as zero, plus the file length. It is
// accumulated as the file is written, so huge outputs are never re-read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

class pe_checksum {
public:
    // Adds the next bytes of the file (with the CheckSum field zeroed).
    void add(const unsigned char* data, size_t length);
    uint32_t finish() const;

private:
    uint32_t sum_ = 0;
    uint64_t length_ = 0;
    bool odd_ = false;          // an unpaired low byte is waiting
    unsigned char pending_ = 0;
};

} // namespace onefile
