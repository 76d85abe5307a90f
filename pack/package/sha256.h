// SHA-256 (FIPS 180-4), fed piece by piece: the packer names a package's
// cache folder after the digest of its record stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace onefile {

class sha256 {
public:
    sha256();
    void update(const unsigned char* data, size_t length);
    std::array<unsigned char, 32> finish();

private:
    void compress(const unsigned char* block);

    uint32_t state_[8];
    unsigned char block_[64];
    size_t block_used_ = 0;
    uint64_t total_bytes_ = 0;
};

} // namespace onefile
