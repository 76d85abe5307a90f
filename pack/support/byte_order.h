// Building the little-endian structures the packer writes (PE headers,
// resource directories, .ico, version info, the package's own resources):
// byte_builder over the field access of format/little_endian.h.
#pragma once

#include "format/little_endian.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace onefile {

// Appending writer over a growing byte vector.
class byte_builder {
public:
    std::vector<unsigned char> bytes;

    size_t size() const { return bytes.size(); }
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v)
    {
        unsigned char b[2];
        put_u16(b, v);
        bytes.insert(bytes.end(), b, b + 2);
    }
    void u32(uint32_t v)
    {
        unsigned char b[4];
        put_u32(b, v);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void u64(uint64_t v)
    {
        unsigned char b[8];
        put_u64(b, v);
        bytes.insert(bytes.end(), b, b + 8);
    }
    void append(const unsigned char* data, size_t length) { bytes.insert(bytes.end(), data, data + length); }
    void utf16(const std::u16string& text)
    {
        for (char16_t unit : text) {
            u16((uint16_t)unit);
        }
    }
    void pad_to(size_t alignment)
    {
        while (bytes.size() % alignment != 0) {
            bytes.push_back(0);
        }
    }
    void patch_u16(size_t offset, uint16_t v) { put_u16(bytes.data() + offset, v); }
    void patch_u32(size_t offset, uint32_t v) { put_u32(bytes.data() + offset, v); }
};

inline uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace onefile
