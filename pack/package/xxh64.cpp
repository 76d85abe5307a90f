/*
 * Computes XXH64 with seed 0 as a stream. update runs whole 32-byte stripes through four lanes and
 * keeps a partial stripe in stripe_ between calls. finish merges the lanes, or starts from prime5
 * if fewer than 32 bytes were seen, and adds the total length. It then folds in the buffered tail
 * in 8-, 4- and 1-byte steps and mixes the result. finish is const, so more updates may follow it.
 */
#include "pack/package/xxh64.h"

#include "format/little_endian.h"

#include <cstring>

namespace onefile {

namespace {

// The five primes of XXH64, as the algorithm's description gives them.
const uint64_t prime1 = 0x9E3779B185EBCA87ull;
const uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
const uint64_t prime3 = 0x165667B19E3779F9ull;
const uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
const uint64_t prime5 = 0x27D4EB2F165667C5ull;

// bits must lie in 1..63, since a shift by 64 is undefined; every call here uses 1 to 31.
uint64_t rotate_left(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

uint64_t round(uint64_t lane, uint64_t input)
{
    lane += input * prime2;
    return rotate_left(lane, 31) * prime1;
}

uint64_t merge_lane(uint64_t hash, uint64_t lane)
{
    hash ^= round(0, lane);
    return hash * prime1 + prime4;
}

} // namespace

xxh64::xxh64()
    : lanes_{prime1 + prime2, prime2, 0, 0 - prime1}
{
}

void xxh64::update(const unsigned char* data, size_t length)
{
    total_ += length;
    if (buffered_ > 0) {
        // Takes enough to fill the stripe or all of the input. With 20 bytes buffered and 100
        // given, it takes 12, completes the stripe, runs two full stripes from the input and
        // buffers the last 24.
        size_t take = length < 32 - buffered_ ? length : 32 - buffered_;
        std::memcpy(stripe_ + buffered_, data, take);
        buffered_ += take;
        data += take;
        length -= take;
        if (buffered_ < 32) {
            return;
        }
        for (int i = 0; i < 4; i++) {
            lanes_[i] = round(lanes_[i], get_u64(stripe_ + 8 * i));
        }
        buffered_ = 0;
    }
    for (; length >= 32; data += 32, length -= 32) {
        for (int i = 0; i < 4; i++) {
            lanes_[i] = round(lanes_[i], get_u64(data + 8 * i));
        }
    }
    // Fewer than 32 bytes remain here; they wait in stripe_ for the next update or for finish.
    std::memcpy(stripe_, data, length);
    buffered_ = length;
}

uint64_t xxh64::finish() const
{
    uint64_t hash;
    // Tested on total_, not buffered_, because the lanes have only been touched once a full stripe
    // has gone through.
    if (total_ >= 32) {
        hash = rotate_left(lanes_[0], 1) + rotate_left(lanes_[1], 7) + rotate_left(lanes_[2], 12) +
               rotate_left(lanes_[3], 18);
        for (uint64_t lane : lanes_) {
            hash = merge_lane(hash, lane);
        }
    } else {
        hash = prime5;
    }
    hash += total_;
    const unsigned char* rest = stripe_;
    size_t left = buffered_;
    // The tail is at most 31 bytes: up to three 8-byte steps, at most one 4-byte step and up to
    // three single bytes.
    for (; left >= 8; rest += 8, left -= 8) {
        hash ^= round(0, get_u64(rest));
        hash = rotate_left(hash, 27) * prime1 + prime4;
    }
    if (left >= 4) {
        hash ^= (uint64_t)get_u32(rest) * prime1;
        hash = rotate_left(hash, 23) * prime2 + prime3;
        rest += 4;
        left -= 4;
    }
    for (; left > 0; rest++, left--) {
        hash ^= *rest * prime5;
        hash = rotate_left(hash, 11) * prime1;
    }
    // The final mixing spreads every input bit across the whole result.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

} // namespace onefile
