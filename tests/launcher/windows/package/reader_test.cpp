// The attached-data reader over in-memory attached data: exact reads however
// they fall against the decoder's output, and every malformed input ending
// with the error exit.
#include "launcher/windows/package/reader.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bytes sample(size_t size, uint32_t seed)
{
    // Half noise, half repetition, so frames have real blocks of both kinds.
    bytes out(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        out[i] = (i / 4096) % 2 ? (unsigned char)(x >> 24) : (unsigned char)(i % 251);
    }
    return out;
}

bytes frame(const bytes& content, int window_log = 27, bool content_size = true, bool checksum = true)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    bytes out(ZSTD_compressBound(content.size()));
    size_t size = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

bytes attached(std::initializer_list<bytes> parts)
{
    bytes out = {'Q', 'V', 'Y'};
    for (const bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

bytes skippable_frame(size_t size)
{
    bytes out = {0x50, 0x2A, 0x4D, 0x18, (unsigned char)size, (unsigned char)(size >> 8), 0, 0};
    out.resize(out.size() + size, 0xEE);
    return out;
}

// The reader keeps pointers into the attached data, so each test's data
// lives in this holder until the reader is closed.
struct Reader : ::testing::Test {
    bytes data;
    void open(bytes attached_bytes)
    {
        data = std::move(attached_bytes);
        open_attached_bytes(data.data(), data.size());
    }
    bytes read(size_t count)
    {
        bytes out(count);
        read_attached(out.data(), count);
        return out;
    }
    void TearDown() override { close_attached_data(); }
};

TEST_F(Reader, ReadsOfAnySplitGiveTheStreamInOrder)
{
    const bytes content = sample(700000, 1);
    open(attached({frame(content)}));

    EXPECT_TRUE(read(0).empty());
    bytes got;
    // 131068 + 8 puts an 8-byte read across the end of the first window.
    for (size_t count : {131068u, 8u, 2u, 300000u, 1u}) {
        bytes part = read(count);
        got.insert(got.end(), part.begin(), part.end());
    }
    bytes rest = read(content.size() - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, content);
}

TEST_F(Reader, OutputHeldBackAfterTheLastInputFilledTheWindowIsDelivered)
{
    // Zeros compress to a few bytes: the first decoder call consumes all
    // input and fills the 128 KiB window with more output still pending.
    const bytes content(3 * 131072 + 5, 0);
    open(attached({frame(content)}));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(read(65536), bytes(65536, 0));
    }
    EXPECT_EQ(read(2 * 131072 + 5 - 4 * 65536 + 131072), bytes(131072 + 5, 0));
}

TEST_F(Reader, FramesBackToBackAndSkippableFramesReadAsOneStream)
{
    const bytes first = sample(200000, 2);
    const bytes second = sample(50000, 3);
    open(attached({skippable_frame(16), frame(first), skippable_frame(300), frame(second, 20, false, false)}));
    bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(read(expected.size()), expected);
}

TEST_F(Reader, BytesAfterWhatIsReadAreNeverDecoded)
{
    const bytes content = sample(1000, 4);
    bytes trailer = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    open(attached({frame(content), trailer}));
    EXPECT_EQ(read(content.size()), content);
}

// Each case ends the launcher with the error exit.
struct Malformed {
    const char* name;
    bytes data;
};

std::vector<Malformed> malformed_cases()
{
    const bytes content = sample(300000, 5);
    bytes good = frame(content);

    bytes truncated(good.begin(), good.begin() + good.size() / 2);

    // The last four bytes are the XXH64 checksum.
    bytes bad_checksum = good;
    bad_checksum[good.size() - 1] ^= 0xFF;

    bytes corrupt = good;
    for (size_t i = 20; i < corrupt.size() - 8; i += 97) {
        corrupt[i] ^= 0x5A;
    }

    // No content size, so the header carries a window descriptor: 2^28.
    bytes wide_window = frame(sample(1000, 6), 28, false, true);

    // A frame header that names dictionary 7: no content size, no checksum,
    // so the descriptor byte is 0; set a 1-byte dictionary id after the
    // window descriptor.
    bytes with_dictionary = frame(sample(1000, 7), 20, false, false);
    with_dictionary[4] = 0x01;
    with_dictionary.insert(with_dictionary.begin() + 6, 0x07);

    bytes not_zstd = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};

    return {
        {"header only", attached({})},
        {"truncated frame", attached({truncated})},
        {"checksum mismatch", attached({bad_checksum})},
        {"corrupt blocks", attached({corrupt})},
        {"window above 2^27 + 1", attached({wide_window})},
        {"dictionary wanted", attached({with_dictionary})},
        {"not a zstd frame", attached({not_zstd})},
    };
}

TEST(ReaderDeath, MalformedDataEndsWithTheErrorExit)
{
    for (const Malformed& item : malformed_cases()) {
        SCOPED_TRACE(item.name);
        const bytes& data = item.data;
        EXPECT_EXIT(
            {
                open_attached_bytes(data.data(), data.size());
                bytes sink(300000);
                read_attached(sink.data(), sink.size());
                fprintf(stderr, "read succeeded\n");
                exit(0);
            },
            ::testing::ExitedWithCode(2), "");
    }
}

TEST(ReaderDeath, ReadingPastTheFrameIntoTheTrailerFails)
{
    const bytes content = sample(100, 8);
    bytes data = attached({frame(content), {0, 9, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_EXIT(
        {
            open_attached_bytes(data.data(), data.size());
            bytes sink(content.size() + 1);
            read_attached(sink.data(), sink.size());
            exit(0);
        },
        ::testing::ExitedWithCode(2), "");
}

TEST(ReaderDeath, BadHeadersEndBeforeAnythingIsDecoded)
{
    const std::vector<bytes> headers = {{}, {'Q'}, {'Q', 'V'}, {'Q', 'V', 'N'}, {'V', 'Q', 'Y'}};
    for (const bytes& header : headers) {
        EXPECT_EXIT(open_attached_bytes(header.data(), header.size()), ::testing::ExitedWithCode(2), "");
    }
}

}  // namespace
