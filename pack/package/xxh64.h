// XXH64, the 64-bit xxHash (seed 0), streamed: the hash of each packed
// file's content that a --cache package carries, so that the launcher can
// check a cache folder's files after the machine restarted. The launcher
// computes the same hash with the copy of xxHash inside zstd.
#pragma once

#include <cstddef>
#include <cstdint>

namespace onefile {

class xxh64 {
public:
    xxh64();
    void update(const unsigned char* data, size_t length);
    uint64_t finish() const;

private:
    uint64_t lanes_[4];
    unsigned char stripe_[32];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

} // namespace onefile
