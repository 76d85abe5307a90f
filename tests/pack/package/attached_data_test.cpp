// The attached data as the launcher reads it: header, one zstd frame with
// the promised parameters, the record stream inside, the trailer after.
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/package/attached_data.h"
#include "test_support.h"

#include <gtest/gtest.h>
// For the frame header parser, which the packer itself does not need.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;

namespace {

struct decoded_record {
    std::u16string name;
    std::vector<unsigned char> content;
};

struct decoded_package {
    ZSTD_frameHeader frame{};
    size_t frame_size = 0;
    std::vector<decoded_record> records;
};

// Decodes attached data the way the launcher does and checks the parts
// around the frame: header in front, the 9-byte trailer behind.
decoded_package decode(const std::vector<unsigned char>& data)
{
    decoded_package out;
    EXPECT_GE(data.size(), 3u + attached_trailer_size);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "QVY");
    const unsigned char* frame = data.data() + 3;
    size_t available = data.size() - 3;
    EXPECT_EQ(ZSTD_getFrameHeader(&out.frame, frame, available), 0u);
    out.frame_size = ZSTD_findFrameCompressedSize(frame, available);
    EXPECT_FALSE(ZSTD_isError(out.frame_size));
    EXPECT_EQ(3 + out.frame_size + attached_trailer_size, data.size());
    EXPECT_EQ(data[data.size() - 9], 0);
    EXPECT_EQ(get_u64(data.data() + data.size() - 8), data.size() - 8);

    std::vector<unsigned char> stream(ZSTD_getFrameContentSize(frame, available));
    size_t decoded = ZSTD_decompress(stream.data(), stream.size(), frame, out.frame_size);
    EXPECT_EQ(decoded, stream.size()) << ZSTD_getErrorName(decoded);

    size_t at = 0;
    auto unit = [&]() {
        char16_t u = (char16_t)get_u16(stream.data() + at);
        at += 2;
        return u;
    };
    for (;;) {
        decoded_record record;
        for (char16_t u = unit(); u != 0; u = unit()) {
            record.name += u;
        }
        if (record.name.empty()) {
            break;
        }
        uint64_t size = get_u64(stream.data() + at);
        at += 8;
        record.content.assign(stream.begin() + (ptrdiff_t)at, stream.begin() + (ptrdiff_t)(at + size));
        at += size;
        out.records.push_back(record);
    }
    EXPECT_EQ(at, stream.size()) << "bytes after the end marker";
    return out;
}

std::vector<unsigned char> pack(const std::vector<package_entry>& entries, const compression_settings& settings,
                                const progress_callback& progress = {})
{
    std::vector<unsigned char> out;
    uint64_t length = write_attached_data(
        entries, settings, [&](const unsigned char* data, size_t n) { out.insert(out.end(), data, data + n); },
        progress);
    EXPECT_EQ(length, out.size());
    return out;
}

package_entry entry(const scratch_folder& folder, const std::string& file, std::u16string name,
                    const std::vector<unsigned char>& content)
{
    write_file(folder / file, content);
    return package_entry{std::move(name), folder / file, content.size()};
}

compression_settings fast(unsigned threads = 2)
{
    compression_settings settings;
    settings.level = 1;
    settings.threads = threads;
    return settings;
}

} // namespace

TEST(AttachedData, RecordsRoundTripInOrderWithFrameParameters)
{
    scratch_folder folder;
    std::vector<package_entry> entries = {
        entry(folder, "app", u"app.exe", noise(3000, 1)),
        entry(folder, "empty", u"data\\empty.txt", {}),
        // Crosses the 1 MiB read chunk; a name outside the BMP (surrogates).
        entry(folder, "big", u"lib\\\U0001F600\\big.bin", noise((1 << 20) + 17, 2)),
    };
    decoded_package package = decode(pack(entries, fast()));

    ASSERT_EQ(package.records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(package.records[i].name, entries[i].name);
        EXPECT_EQ(package.records[i].content, read_file(entries[i].source));
    }
    EXPECT_EQ(package.frame.frameContentSize, record_stream_length(entries));
    EXPECT_EQ(package.frame.checksumFlag, 1u);
    EXPECT_EQ(package.frame.dictID, 0u);
    EXPECT_LE(package.frame.windowSize, 1ull << attached_window_log);
}

TEST(AttachedData, NoFilesIsJustTheEndMarker)
{
    decoded_package package = decode(pack({}, fast()));
    EXPECT_TRUE(package.records.empty());
    EXPECT_EQ(package.frame.frameContentSize, 2u);
}

TEST(AttachedData, InputLargerThanTheWindowDeclaresExactly128MiB)
{
    scratch_folder folder;
    fs::path sparse = folder / "zeros";
    { std::ofstream(sparse, std::ios::binary); }
    uint64_t size = (129ull << 20) + 3;
    fs::resize_file(sparse, size);
    std::vector<package_entry> entries = {{u"zeros", sparse, size}};

    std::vector<unsigned char> data = pack(entries, fast());
    ZSTD_frameHeader frame{};
    ASSERT_EQ(ZSTD_getFrameHeader(&frame, data.data() + 3, data.size() - 3), 0u);
    EXPECT_EQ(frame.windowSize, 1ull << attached_window_log);
    EXPECT_EQ(frame.frameContentSize, record_stream_length(entries));
    EXPECT_EQ(get_u64(data.data() + data.size() - 8), data.size() - 8);
}

TEST(AttachedData, OutputDoesNotDependOnTheThreadCount)
{
    scratch_folder folder;
    // Several compression jobs' worth, so that workers really split it.
    std::vector<package_entry> entries = {entry(folder, "a", u"a", noise(12 << 20, 3))};
    compression_settings settings = fast(1);
    settings.level = 3;
    std::vector<unsigned char> one = pack(entries, settings);
    settings.threads = 4;
    EXPECT_EQ(pack(entries, settings), one);
}

TEST(AttachedData, RefusesAFileThatChangesWhileItIsRead)
{
    struct change {
        const char* what;
        void (*apply)(const fs::path&);
    };
    const change changes[] = {
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, 10); }},
        {"is rewritten in place",
         [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1)); }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        scratch_folder folder;
        std::vector<package_entry> entries = {entry(folder, "victim", u"victim", noise((2 << 20) + 5, 4))};
        bool changed = false;
        // Once its first piece has been read (progress comes after every
        // call into the compressor, the name's too).
        auto change_once = [&](const packing_progress& state) {
            if (!changed && state.bytes_read > 0) {
                changed = true;
                c.apply(entries[0].source);
            }
        };
        try {
            pack(entries, fast(), change_once);
            ADD_FAILURE() << "packed a file that changed";
        } catch (const pack_error& error) {
            EXPECT_NE(std::string(error.what()).find("victim' changed while it was being packed"), std::string::npos)
                << error.what();
        }
    }
}

TEST(AttachedData, RefusesAFileWhoseSizeDiffersFromTheList)
{
    scratch_folder folder;
    package_entry stale = entry(folder, "stale", u"stale", noise(100, 5));
    stale.size = 99;
    EXPECT_THROW(pack({stale}, fast()), pack_error);
}
