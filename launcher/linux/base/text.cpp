// UTF-16 to UTF-8 and decimal numbers, into the caller's fixed buffers.
#include "launcher/linux/base/text.h"

#include "format/little_endian.h"
#include "format/run_names.h"

static uint32_t unit_at(const void* units, size_t i, bool bytes)
{
    // With bytes, unit i is read from the two bytes at 2*i as little-endian, needing no alignment;
    // otherwise as a host uint16_t.
    if (bytes) {
        return onefile::get_u16((const unsigned char*)units + 2 * i);
    }
    return ((const uint16_t*)units)[i];
}

long utf16_to_utf8(const void* units, size_t count, bool bytes, char* out, size_t capacity)
{
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t code = unit_at(units, i, bytes);
        // A high surrogate joins only with a following low one; a lone one, or one at the end, is
        // encoded alone as 3 bytes.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count) {
            uint32_t low = unit_at(units, i + 1, bytes);
            if (low >= 0xDC00 && low < 0xE000) {
                // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as 4
                // bytes.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        unsigned char encoded[4];
        size_t size;
        if (code < 0x80) {
            encoded[0] = (unsigned char)code;
            size = 1;
        } else if (code < 0x800) {
            encoded[0] = (unsigned char)(0xC0 | (code >> 6));
            encoded[1] = (unsigned char)(0x80 | (code & 0x3F));
            size = 2;
        } else if (code < 0x10000) {
            encoded[0] = (unsigned char)(0xE0 | (code >> 12));
            encoded[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            encoded[2] = (unsigned char)(0x80 | (code & 0x3F));
            size = 3;
        } else {
            encoded[0] = (unsigned char)(0xF0 | (code >> 18));
            encoded[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
            encoded[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            encoded[3] = (unsigned char)(0x80 | (code & 0x3F));
            size = 4;
        }
        // The >= keeps one byte free for the terminating 0: with capacity 4, "abc" fits and "abcd"
        // returns -1.
        if (length + size >= capacity) {
            return -1;
        }
        for (size_t k = 0; k < size; k++) {
            out[length++] = (char)encoded[k];
        }
    }
    // True only when nothing was written and capacity is 0, leaving no room even for the 0 byte.
    if (length >= capacity) {
        return -1;
    }
    out[length] = 0;
    return (long)length;
}

size_t put_decimal(char* out, uint64_t value)
{
    // The shared writer puts the digits from offset 0 and gives the offset after them, which is
    // both the length and where the 0 goes.
    size_t length = onefile::run_names_detail::put_decimal(out, 0, value);
    out[length] = 0;
    return length;
}
