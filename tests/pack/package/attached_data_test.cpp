// The attached data as the launchers read it: header, zstd frames with the
// promised parameters where the index says, the record stream inside them,
// the trailer after.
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
    // Every frame's header, in order, and the index the packer wrote.
    std::vector<ZSTD_frameHeader> frames;
    frame_index_view index{};
    std::vector<unsigned char> index_bytes;
    std::vector<decoded_record> records;
};

// Decodes attached data the way a launcher does: each frame on its own at
// the place its index entry gives, checked against the entry, the frames'
// contents joined into the record stream; and the parts around the frames:
// header in front, the 9-byte trailer behind.
decoded_package decode(const std::vector<unsigned char>& data, const std::vector<unsigned char>& index)
{
    decoded_package out;
    out.index_bytes = index;
    EXPECT_GE(data.size(), 3u + attached_trailer_size);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 3), "QVY");
    EXPECT_EQ(data[data.size() - 9], 0);
    EXPECT_EQ(get_u64(data.data() + data.size() - 8), data.size() - 8);
    EXPECT_TRUE(read_frame_index(out.index_bytes.data(), out.index_bytes.size(), data.size(), &out.index));

    std::vector<unsigned char> stream;
    size_t at_frame = 3;
    for (uint32_t position = 0; position < out.index.count; position++) {
        frame_entry entry = frame_at(out.index, position);
        const unsigned char* frame = data.data() + at_frame;
        size_t available = data.size() - attached_trailer_size - at_frame;
        ZSTD_frameHeader header{};
        EXPECT_EQ(ZSTD_getFrameHeader(&header, frame, available), 0u);
        size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
        EXPECT_FALSE(ZSTD_isError(frame_size));
        EXPECT_EQ(entry.data_offset, at_frame);
        EXPECT_EQ(entry.data_length, frame_size);
        EXPECT_EQ(entry.stream_offset, stream.size());
        EXPECT_EQ(entry.stream_length, header.frameContentSize);
        std::vector<unsigned char> content(header.frameContentSize);
        size_t decoded = ZSTD_decompress(content.data(), content.size(), frame, frame_size);
        EXPECT_EQ(decoded, content.size()) << ZSTD_getErrorName(decoded);
        stream.insert(stream.end(), content.begin(), content.end());
        out.frames.push_back(header);
        at_frame += frame_size;
    }
    EXPECT_EQ(at_frame + attached_trailer_size, data.size());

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

struct packed {
    std::vector<unsigned char> data;
    std::vector<unsigned char> index;
};

packed pack_with_index(const std::vector<package_entry>& entries, const compression_settings& settings,
                       const progress_callback& progress = {})
{
    packed out;
    uint64_t length = write_attached_data(
        entries, settings, [&](const unsigned char* data, size_t n) { out.data.insert(out.data.end(), data, data + n); },
        progress, {}, &out.index);
    EXPECT_EQ(length, out.data.size());
    return out;
}

std::vector<unsigned char> pack(const std::vector<package_entry>& entries, const compression_settings& settings,
                                const progress_callback& progress = {})
{
    return pack_with_index(entries, settings, progress).data;
}

decoded_package pack_and_decode(const std::vector<package_entry>& entries, const compression_settings& settings)
{
    packed result = pack_with_index(entries, settings);
    return decode(result.data, result.index);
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
    decoded_package package = pack_and_decode(entries, fast());

    ASSERT_EQ(package.records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(package.records[i].name, entries[i].name);
        EXPECT_EQ(package.records[i].content, read_file(entries[i].source));
    }
    ASSERT_EQ(package.frames.size(), 1u);
    EXPECT_EQ(package.frames[0].frameContentSize, record_stream_length(entries));
    EXPECT_EQ(package.frames[0].checksumFlag, 1u);
    EXPECT_EQ(package.frames[0].dictID, 0u);
    EXPECT_LE(package.frames[0].windowSize, 1ull << attached_window_log);
}

// Small frames over files of every shape: cuts inside a file's content,
// files spanning several frames, a name that would straddle a cut; the
// records read back whole and every frame within its target, each
// decodable on its own at its index entry's place.
TEST(AttachedData, SmallFramesCutOnlyAtNamesOrInsideContent)
{
    scratch_folder folder;
    std::vector<package_entry> entries = {
        entry(folder, "app", u"app.exe", noise(100000, 1)),
        entry(folder, "empty", u"data\\empty.txt", {}),
        entry(folder, "big", u"lib\\big.bin", noise(300000, 2)),
    };
    for (int i = 0; i < 40; i++) {
        std::string name = "small" + std::to_string(i);
        entries.push_back(entry(folder, name, std::u16string(200, u'n') + (char16_t)(u'a' + i % 26) +
                                                  std::u16string(u"\\") + (char16_t)(u'a' + i),
                                noise(1000 + 97 * (size_t)i, 10 + i)));
    }
    compression_settings settings = fast();
    settings.frame_length = frame_length_min;
    decoded_package package = pack_and_decode(entries, settings);
    ASSERT_EQ(package.records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(package.records[i].content, read_file(entries[i].source)) << i;
    }
    ASSERT_GT(package.index.count, 6u);
    bool cut_inside_content = false;
    for (uint32_t position = 0; position < package.index.count; position++) {
        frame_entry frame = frame_at(package.index, position);
        EXPECT_LE(frame.stream_length, frame_length_min);
        cut_inside_content |= frame.place == frame_place_in_content;
        EXPECT_LE(package.frames[position].windowSize, frame_length_min);
    }
    EXPECT_TRUE(cut_inside_content);
    EXPECT_EQ(package.index.stream_length, record_stream_length(entries));
}

TEST(AttachedData, NoFilesIsJustTheEndMarker)
{
    decoded_package package = pack_and_decode({}, fast());
    EXPECT_TRUE(package.records.empty());
    ASSERT_EQ(package.frames.size(), 1u);
    EXPECT_EQ(package.frames[0].frameContentSize, 2u);
}

// A large file of few distinct bytes is cut into frames of the default
// length for large files, none with a window beyond its own content.
TEST(AttachedData, LargeInputIsCutIntoFramesOfTheDefaultLength)
{
    scratch_folder folder;
    fs::path sparse = folder / "zeros";
    { std::ofstream(sparse, std::ios::binary); }
    uint64_t size = (65ull << 20) + 3;
    fs::resize_file(sparse, size);
    std::vector<package_entry> entries = {{u"zeros", sparse, size}};

    decoded_package package = pack_and_decode(entries, fast());
    ASSERT_EQ(package.records.size(), 1u);
    EXPECT_EQ(package.records[0].content.size(), size);
    ASSERT_EQ(package.index.count, 3u);
    for (uint32_t position = 0; position < package.index.count; position++) {
        EXPECT_LE(package.frames[position].windowSize, frame_target_large_files);
        EXPECT_LE(frame_at(package.index, position).stream_length, frame_target_large_files);
    }
}

TEST(AttachedData, OutputDoesNotDependOnTheThreadCount)
{
    scratch_folder folder;
    // Several compression jobs' worth, so that workers really split it.
    std::vector<package_entry> entries = {entry(folder, "a", u"a", noise(12 << 20, 3))};
    compression_settings settings = fast(1);
    settings.level = 3;
    settings.frame_length = 1 << 20;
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
        // Frames smaller than the file: it is read across several.
        compression_settings settings = fast();
        settings.frame_length = frame_length_min;
        try {
            pack(entries, settings, change_once);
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
