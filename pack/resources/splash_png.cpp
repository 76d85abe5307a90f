/*
 * Validates a splash PNG by walking its chunks in file order, from just past the signature to
 * IEND, checking each chunk's bounds and CRC before its type. State kept between chunks (whether
 * this is the first, IHDR's colour type, whether PLTE or IDAT has been seen) enforces the ordering
 * rules. Chunk types not named below pass on length and CRC alone, and nothing after IEND is read.
 */
#include "pack/resources/splash_png.h"

#include "pack/support/errors.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace onefile {

namespace {

uint32_t get_u32_big_endian(const unsigned char* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Table-driven CRC in the form PNG chunks carry; the 256-entry table is filled on the first call
// and reused after.
uint32_t crc32_of(const unsigned char* data, size_t length)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        ready = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Bit depths each colour type allows; an unknown colour type fails whatever its depth.
bool valid_depth(unsigned colour_type, unsigned depth)
{
    switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace

void check_splash_png(const std::vector<unsigned char>& png, const std::filesystem::path& path)
{
    auto refuse = [&](const std::string& why) {
        return pack_error("splash " + quoted(path) + " is not a usable PNG: " + why);
    };
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < sizeof signature || std::memcmp(png.data(), signature, sizeof signature) != 0) {
        throw refuse("no PNG signature");
    }
    size_t at = sizeof signature;
    bool first = true;
    bool palette = false;
    bool image_data = false;
    unsigned colour_type = 0;
    for (;;) {
        // Each chunk needs 12 bytes besides its data (length, type and CRC, 4 each); the
        // subtraction cannot wrap because the step at the loop's end never moves at past the end.
        if (png.size() - at < 12) {
            throw refuse("truncated before IEND");
        }
        uint32_t length = get_u32_big_endian(&png[at]);
        std::string type((const char*)&png[at + 4], 4);
        // Compared with the room left rather than computing at + 12 + length, so a huge length
        // cannot overflow.
        if (length > png.size() - at - 12) {
            throw refuse("chunk " + type + " runs past the end of the file");
        }
        const unsigned char* data = &png[at + 8];
        // The CRC covers type and data but not the length field, and sits right after the data.
        if (crc32_of(&png[at + 4], 4 + (size_t)length) != get_u32_big_endian(data + length)) {
            throw refuse("chunk " + type + " fails its CRC");
        }
        // One test for two rules: the first chunk must be IHDR, and no later one may be.
        if (first != (type == "IHDR")) {
            throw refuse(first ? "the first chunk is not IHDR" : "a second IHDR chunk");
        }
        if (type == "IHDR") {
            if (length != 13) {
                throw refuse("IHDR is not 13 bytes");
            }
            uint32_t width = get_u32_big_endian(data);
            uint32_t height = get_u32_big_endian(data + 4);
            colour_type = data[9];
            if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
                throw refuse("width or height is 0 or out of range");
            }
            // Four bytes per decoded pixel: 32768 by 32768 gives exactly 2^32 bytes, one past the
            // limit, and is refused.
            if ((uint64_t)width * 4 * height > 0xFFFFFFFFu) {
                throw refuse("too large: the launcher's splash holds at most 4 GiB of pixels");
            }
            // IHDR bytes 8 to 12 are bit depth, colour type, compression, filter and interlace;
            // only compression 0, filter 0 and interlace 0 or 1 pass.
            if (!valid_depth(colour_type, data[8]) || data[10] != 0 || data[11] != 0 || data[12] > 1) {
                throw refuse("invalid IHDR (colour type, bit depth, compression, filter or interlace)");
            }
        } else if (type == "acTL") {
            throw refuse("it is animated (acTL chunk); the splash shows exactly one frame");
        } else if (type == "PLTE") {
            palette = true;
        } else if (type == "IDAT") {
            // colour_type is already set here, since a valid file has passed IHDR first.
            if (colour_type == 3 && !palette) {
                throw refuse("a palette image without a PLTE chunk before its data");
            }
            image_data = true;
        } else if (type == "IEND") {
            if (!image_data) {
                throw refuse("no IDAT chunk");
            }
            return;
        }
        first = false;
        at += 12 + (size_t)length;
    }
}

} // namespace onefile
