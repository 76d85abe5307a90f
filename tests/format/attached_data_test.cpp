// The attached data's header and trailer.
#include "format/attached_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AttachedData, Header)
{
    const unsigned char good[] = {'Q', 'V', 'Y', 0x28};
    EXPECT_TRUE(onefile::has_attached_header(good, sizeof good));
    EXPECT_TRUE(onefile::has_attached_header(good, 3));
    EXPECT_FALSE(onefile::has_attached_header(good, 2));
    EXPECT_FALSE(onefile::has_attached_header(nullptr, 3));
    const unsigned char other_flag[] = {'Q', 'V', 'N'};
    EXPECT_FALSE(onefile::has_attached_header(other_flag, 3));
}

TEST(AttachedData, TrailerFindsTheStartBehindAnyPrefix)
{
    // A stub of 100 bytes, then header, 20 frame bytes, 0x00 and the count.
    std::vector<unsigned char> file(100, 0xAB);
    for (unsigned char header_byte : onefile::attached_header) {
        file.push_back(header_byte);
    }
    file.resize(file.size() + 20, 0x11);
    unsigned char trailer[onefile::attached_trailer_size];
    onefile::make_attached_trailer(trailer, 3 + 20 + 1);
    file.insert(file.end(), trailer, trailer + sizeof trailer);

    uint64_t start = 0;
    ASSERT_TRUE(onefile::read_attached_trailer(file.data() + file.size() - sizeof trailer, file.size(), &start));
    EXPECT_EQ(start, 100u);
    EXPECT_TRUE(onefile::has_attached_header(file.data() + start, file.size() - start));

    // A count that reaches past the file's start, one too small for a
    // header, and a trailer without its 0x00 are refused.
    const struct {
        uint64_t count;
        unsigned char first;
    } bad[] = {{file.size() - 7, 0}, {3, 0}, {0, 0}, {3 + 20 + 1, 1}};
    for (const auto& b : bad) {
        onefile::make_attached_trailer(trailer, b.count);
        trailer[0] = b.first;
        EXPECT_FALSE(onefile::read_attached_trailer(trailer, file.size(), &start)) << b.count;
    }
}

} // namespace
