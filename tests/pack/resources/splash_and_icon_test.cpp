// The splash PNG and the .ico are checked before packing; the icon turns
// into the RT_ICON and RT_GROUP_ICON resources Windows looks for.
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/splash_png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace onefile;
using bytes = std::vector<unsigned char>;

namespace {

// Computes CRC-32 bit by bit in the reflected form that PNG chunks carry. The register starts at
// all ones, each byte is folded in from its low bit, and the result is inverted, so chunk() writes
// CRCs that a PNG checker accepts.
uint32_t crc32_of(const bytes& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= b;
        for (int k = 0; k < 8; k++) {
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores chunk lengths, CRCs and IHDR sizes with the most significant byte first, so a width
// of 1 goes out as 00 00 00 01.
void put_big_endian(bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back((unsigned char)(v >> shift));
    }
}

// Builds a whole chunk. The length counts the data only, and the CRC covers the type and the data
// but not the length. An empty IEND is therefore 12 bytes: four zero length bytes, the four type
// letters, and the CRC of those four letters.
bytes chunk(const char* type, const bytes& data)
{
    bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    bytes out;
    put_big_endian(out, (uint32_t)data.size());
    out.insert(out.end(), typed.begin(), typed.end());
    put_big_endian(out, crc32_of(typed));
    return out;
}

// Builds IHDR's 13 data bytes: width, height, bit depth, colour type, then zero for the
// compression, filter and interlace methods. The defaults, depth 8 and colour type 6, match the
// RGBA row in pixel_data, and the cases change depth or colour type to reach the invalid-IHDR and
// missing-PLTE refusals.
bytes ihdr(uint32_t width, uint32_t height, unsigned char depth = 8, unsigned char colour = 6)
{
    bytes data;
    put_big_endian(data, width);
    put_big_endian(data, height);
    data.insert(data.end(), {depth, colour, 0, 0, 0});
    return chunk("IHDR", data);
}

// A PNG assembled from chunks; the image data is a stored (uncompressed)
// zlib stream of one 1x1 RGBA row, so the file is a real, decodable PNG.
bytes png(const std::vector<bytes>& chunks)
{
    // Only the signature is added and the chunks go in exactly as given, so a case can leave out
    // IEND or IDAT or put IHDR second.
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

const bytes pixel_data = chunk("IDAT", {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 255, 0, 0, 128, 0x06, 0x01, 0x01, 0x80});
const bytes end_chunk = chunk("IEND", {});

// Returns "accepted" or the refusal's text, so each case below can match either one by substring.
std::string splash_refusal(const bytes& file)
{
    try {
        check_splash_png(file, "splash.png");
        return "accepted";
    } catch (const pack_error& error) {
        return error.what();
    }
}

} // namespace

TEST(SplashPng, AcceptsOneFramePngsAndRefusesTheRest)
{
    bytes good = png({ihdr(1, 1), pixel_data, end_chunk});
    bytes broken_crc = good;
    // Byte 19 lies past the 8-byte signature and IHDR's length and type, at the low byte of the
    // width, so the width 1 becomes 0. The expected refusal is still the CRC one, so the CRC is
    // judged before the zero width is.
    broken_crc[8 + 8 + 3] ^= 1;  // inside IHDR's data
    const struct {
        const char* what;
        bytes file;
        const char* message;
    } cases[] = {
        {"one frame", good, "accepted"},
        {"ancillary chunks", png({ihdr(2, 1), chunk("tEXt", {'a', 0, 'b'}), pixel_data, end_chunk}), "accepted"},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, "no PNG signature"},
        {"empty", {}, "no PNG signature"},
        {"truncated", bytes(good.begin(), good.end() - 5), "truncated before IEND"},
        {"no IEND", png({ihdr(1, 1), pixel_data}), "truncated before IEND"},
        {"bad CRC", broken_crc, "IHDR fails its CRC"},
        {"animated", png({ihdr(1, 1), chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0}), pixel_data, end_chunk}), "animated"},
        {"IHDR not first", png({chunk("tEXt", {'a', 0}), ihdr(1, 1), pixel_data, end_chunk}), "first chunk is not IHDR"},
        {"zero width", png({ihdr(0, 1), pixel_data, end_chunk}), "width or height is 0"},
        {"bad depth", png({ihdr(1, 1, 4, 6), pixel_data, end_chunk}), "invalid IHDR"},
        {"too many pixels", png({ihdr(70000, 70000), pixel_data, end_chunk}), "too large"},
        {"palette without PLTE", png({ihdr(1, 1, 8, 3), pixel_data, end_chunk}), "without a PLTE"},
        {"no image data", png({ihdr(1, 1), end_chunk}), "no IDAT"},
        {"chunk past the end", png({ihdr(1, 1), bytes{0, 0, 1, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0}}), "runs past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string result = splash_refusal(c.file);
        EXPECT_NE(result.find(c.message), std::string::npos) << result;
        // Every refusal must name the file as it was given to check_splash_png, in single quotes.
        if (result != "accepted") {
            EXPECT_NE(result.find("'splash.png'"), std::string::npos) << result;
        }
    }
}

namespace {

// An .ico with a 16x16 Windows bitmap image and a 256x256 PNG image.
struct ico_file {
    // A 40-byte bitmap header, 16x16 pixels of 4 bytes each, then 16 rows of 4 bytes: 1128 bytes
    // in all, filled with 0x11 except for the header size written below.
    bytes bitmap = bytes(40 + 16 * 16 * 4 + 16 * 4, 0x11);
    bytes png_image = png({ihdr(256, 256), pixel_data, end_chunk});
    bytes file;

    ico_file()
    {
        // The first four bytes read 40, which lets the bitmap be told apart from a PNG. The
        // unknown-format case overwrites them with 12 to get the "neither PNG nor a Windows
        // bitmap" refusal.
        put_u32(bitmap.data(), 40);
        byte_builder out;
        out.u16(0);
        out.u16(1);
        out.u16(2);
        // Images start after the 6-byte header and two 16-byte directory entries: the bitmap at
        // 38, the PNG at 38 + 1128 = 1166.
        uint32_t offset = 6 + 2 * 16;
        for (const bytes* image : {&bitmap, &png_image}) {
            bool is_bitmap = image == &bitmap;
            out.u8(is_bitmap ? 16 : 0);  // width (0 = 256)
            out.u8(is_bitmap ? 16 : 0);  // height
            out.u8(0);
            out.u8(0);
            out.u16(1);
            out.u16(32);
            out.u32((uint32_t)image->size());
            out.u32(offset);
            offset += (uint32_t)image->size();
        }
        out.append(bitmap.data(), bitmap.size());
        out.append(png_image.data(), png_image.size());
        file = out.bytes;
    }
};

} // namespace

TEST(IconResources, EachImageBecomesAnIconNamedByTheGroup)
{
    ico_file ico;
    std::vector<resource> out = icon_resources_from_ico(ico.file, "app.ico", 1033);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, resource_key(rt_icon));
    EXPECT_EQ(out[0].name, resource_key(1));
    EXPECT_EQ(out[0].data.bytes, ico.bitmap);
    EXPECT_EQ(out[1].name, resource_key(2));
    EXPECT_EQ(out[1].data.bytes, ico.png_image);
    EXPECT_EQ(out[2].type, resource_key(rt_group_icon));
    EXPECT_EQ(out[2].language, resource_key(1033));

    // GRPICONDIR: the .ico header, then per image its directory entry with
    // the 4-byte file offset replaced by the 2-byte RT_ICON id.
    const bytes& group = out[2].data.bytes;
    // The group holds 6 header bytes plus 14 per image, so 34 for two images.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    EXPECT_TRUE(std::equal(group.begin(), group.begin() + 6, ico.file.begin()));
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(std::equal(group.begin() + 6 + 14 * i, group.begin() + 6 + 14 * i + 12, ico.file.begin() + 6 + 16 * i));
        EXPECT_EQ(get_u16(&group[6 + 14 * i + 12]), i + 1);
    }
}

TEST(IconResources, RefusesMalformedIcoFiles)
{
    const struct {
        const char* what;
        std::function<void(bytes&)> damage;
        const char* message;
    } cases[] = {
        {"cursor, not icon", [](bytes& f) { f[2] = 2; }, "no icon header"},
        {"too short", [](bytes& f) { f.resize(4); }, "no icon header"},
        {"no images", [](bytes& f) { f[4] = 0; }, "no images"},
        {"directory truncated", [](bytes& f) { f.resize(6 + 16 + 3); }, "directory truncated"},
        {"image past the end", [](bytes& f) { f.resize(f.size() - 1); }, "image 2 lies outside the file"},
        {"offset inside the directory", [](bytes& f) { put_u32(&f[6 + 12], 6); }, "image 1 lies outside the file"},
        {"unknown image format", [](bytes& f) { put_u32(&f[6 + 32], 12); }, "image 1 is neither PNG nor a Windows bitmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so only one fault is present at a time. Offset 6 + 12 is
        // the first entry's image-offset field, and 6 + 32 = 38 is the first image's first byte.
        bytes file = ico_file().file;
        c.damage(file);
        try {
            icon_resources_from_ico(file, "app.ico", 1033);
            ADD_FAILURE() << "accepted";
        } catch (const pack_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("'app.ico'"), std::string::npos) << error.what();
        }
    }
}
