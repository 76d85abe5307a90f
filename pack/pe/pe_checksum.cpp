/*
 * Accumulates the checksum across calls of any length: a byte left over at the end of one call is
 * paired, as the low byte, with the first byte of the next call, so splitting the input
 * differently never changes the result.
 */
#include "pack/pe/pe_checksum.h"

#include "format/little_endian.h"

namespace onefile {

static inline uint32_t fold(uint32_t sum)
{
    return (sum & 0xFFFF) + (sum >> 16);
}

void pe_checksum::add(const unsigned char* data, size_t length)
{
    length_ += length;
    size_t i = 0;
    if (odd_ && length > 0) {
        sum_ = fold(sum_ + (uint32_t)(pending_ | (data[0] << 8)));
        odd_ = false;
        i = 1;
    }
    for (; i + 1 < length; i += 2) {
        sum_ = fold(sum_ + get_u16(data + i));
    }
    if (i < length) {
        pending_ = data[i];
        odd_ = true;
    }
}

uint32_t pe_checksum::finish() const
{
    uint32_t sum = sum_;
    if (odd_) {
        sum = fold(sum + pending_);
    }
    sum = fold(sum);
    return sum + (uint32_t)length_;
}

} // namespace onefile
