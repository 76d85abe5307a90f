// Reading packages back: the record reader over the writer's own output,
// damaged attached data, the launcher's name rule, and the refusal of a
// package past the executable format's 4 GiB.
#include "pack/package/attached_data.h"
#include "pack/package/attached_data_reader.h"
#include "pack/package/package_names.h"
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/targets/windows/windows_packager.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;

namespace {

// One record as read back: its name and every content byte the reader returned.
struct read_record {
    std::u16string name;
    std::vector<unsigned char> content;
};

// Writes `prefix` bytes, then the attached data, to a file, as a resource
// sits inside an executable; reads it back with the package reader. With
// `partial`, only the first byte of each content is read before moving on.
std::vector<read_record> write_and_read(const scratch_folder& folder, const std::vector<package_entry>& entries,
                                        bool partial = false)
{
    // A 4096-byte prefix of 0xCC stands before the attached data, so the reader must start at the
    // offset it is given and not at the start of the file.
    std::vector<unsigned char> data(4096, 0xCC);
    compression_settings settings;
    settings.level = 1;
    settings.threads = 2;
    // The attached data is streamed out through the callback; the returned length is what the
    // reader is then told to read after the prefix.
    uint64_t length = write_attached_data(
        entries, settings, [&](const unsigned char* d, size_t n) { data.insert(data.end(), d, d + n); });
    write_file(folder / "package.bin", data);
    input_file file(folder / "package.bin");
    attached_data_reader reader(file, 4096, length);
    std::vector<read_record> out;
    attached_record record;
    while (reader.next_record(record)) {
        read_record r{record.name, {}};
        // A 7-byte buffer makes most content reads stop partway through a record.
        unsigned char buffer[7];
        size_t got;
        // In partial mode one byte is read and the rest of the content is left for next_record to
        // skip.
        while ((got = reader.read_content(buffer, partial ? 1 : sizeof buffer)) > 0) {
            r.content.insert(r.content.end(), buffer, buffer + got);
            if (partial) {
                break;
            }
        }
        // In full mode every byte of the announced size must have been delivered; in partial mode
        // the check is not made.
        EXPECT_EQ(record.size, partial ? record.size : r.content.size());
        out.push_back(r);
    }
    return out;
}

// Attached data around a hand-made record stream, for what the packer
// never writes.
std::vector<unsigned char> attached_from_stream(const std::vector<unsigned char>& stream)
{
    // Room for three header bytes before a zstd frame of the stream, at its worst-case compressed
    // size.
    std::vector<unsigned char> data(3 + ZSTD_compressBound(stream.size()));
    size_t size = ZSTD_compress(data.data() + 3, data.size() - 3, stream.data(), stream.size(), 1);
    data.resize(3 + size);
    // These three bytes form the header the reader checks; the tests below change the last of them
    // to get a refusal.
    std::memcpy(data.data(), "QVY", 3);
    return data;
}

// The record layout: the name in UTF-16, a 0 unit ending it, a 64-bit content size, the content,
// and a 0 unit as the end marker. The size is written apart from the content so a case can
// announce more bytes than it holds.
std::vector<unsigned char> stream_of(const std::u16string& name, uint64_t size, const std::string& content,
                                     bool end = true)
{
    byte_builder b;
    b.utf16(name);
    b.u16(0);
    b.u64(size);
    b.append((const unsigned char*)content.data(), content.size());
    if (end) {
        b.u16(0);
    }
    return b.bytes;
}

// The whole buffer is attached data from offset 0; every record and all its content are read, and
// the first pack_error's message is returned.
std::string read_error(const scratch_folder& folder, const std::vector<unsigned char>& data)
{
    write_file(folder / "damaged.bin", data);
    input_file file(folder / "damaged.bin");
    try {
        attached_data_reader reader(file, 0, data.size());
        attached_record record;
        unsigned char buffer[64];
        while (reader.next_record(record)) {
            while (reader.read_content(buffer, sizeof buffer) > 0) {
            }
        }
    } catch (const pack_error& error) {
        return error.what();
    }
    return "read without an error";
}

} // namespace

TEST(PackageReader, ReadsBackWhatTheWriterWrote)
{
    scratch_folder folder;
    // A few megabytes of noise with an odd tail, beside an empty file and a 5-byte one used twice.
    std::vector<unsigned char> big = noise((3 << 20) + 11, 7);
    write_file(folder / "big", big);
    write_file(folder / "empty", std::string());
    write_file(folder / "small", std::string("small"));
    // The last name mixes accented letters with a character outside the BMP, which takes two
    // UTF-16 units.
    std::vector<package_entry> entries = {
        {u"app.exe", folder / "small", 5},
        {u"data\\big.bin", folder / "big", big.size()},
        {u"data\\empty", folder / "empty", 0},
        {u"\u00e9t\u00e9\\\U0001F600", folder / "small", 5},
    };
    std::vector<read_record> records = write_and_read(folder, entries);
    ASSERT_EQ(records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(records[i].name, entries[i].name);
        EXPECT_EQ(records[i].content, read_file(entries[i].source));
    }
    // A content left half read is skipped by the next record.
    std::vector<read_record> skimmed = write_and_read(folder, entries, true);
    ASSERT_EQ(skimmed.size(), entries.size());
    // The fourth record's name comes out right after three contents left unread, and its content
    // is its first byte alone.
    EXPECT_EQ(skimmed[3].name, entries[3].name);
    EXPECT_EQ(skimmed[3].content, std::vector<unsigned char>{'s'});
}

TEST(PackageReader, DamagedAttachedDataIsOneError)
{
    scratch_folder folder;
    std::vector<unsigned char> good = attached_from_stream(stream_of(u"a.txt", 3, "abc"));
    std::vector<unsigned char> bad_header = good;
    // Only the header's last byte differs, and that alone makes it "no header".
    bad_header[2] = 'N';
    std::vector<unsigned char> corrupt = good;
    // Bytes from 8 on are flipped, leaving the header and the frame's first bytes as they were, so
    // the failure comes from zstd decoding and not from the header check.
    for (size_t i = 8; i < corrupt.size(); i++) {
        corrupt[i] ^= 0x55;
    }
    const struct {
        const char* what;
        std::vector<unsigned char> data;
        const char* message;
    } cases[] = {
        {"no header", {'Q', 'V'}, "no header"},
        {"other compression flag", bad_header, "no header"},
        {"cut inside the frame", std::vector<unsigned char>(good.begin(), good.end() - 4), "ends before the end marker"},
        {"corrupt frame", corrupt, "zstd: "},
        {"size beyond the data", attached_from_stream(stream_of(u"a.txt", 100, "abc")), "ends before the end marker"},
        {"no end marker", attached_from_stream(stream_of(u"a.txt", 3, "abc", false)), "ends before the end marker"},
        {"name longer than the launcher takes", attached_from_stream(stream_of(std::u16string(1024, u'n'), 0, "")),
         "longer than the launcher takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message = read_error(folder, c.data);
        // Whatever the damage, the message names the file and says it has damaged attached data.
        EXPECT_NE(message.find("damaged.bin' has damaged attached data: "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // A name of 1023 units, one short of the refused case, reads back without an error.
    EXPECT_EQ(read_error(folder, attached_from_stream(stream_of(std::u16string(1023, u'n'), 0, ""))),
              "read without an error");
}

TEST(PackageReader, LauncherRefusesExactlyTheseNames)
{
    // What the launcher's own check takes and refuses; the packer's stricter
    // rules (device names, '?', trailing dots, empty components) are not
    // the launcher's.
    const struct {
        std::u16string name;
        const char* reason;  // nullptr: the launcher unpacks it
    } cases[] = {
        {u"app.exe", nullptr},
        {u"lib/sub\\data.bin", nullptr},
        {u".hidden", nullptr},
        {u"a..b\\...", nullptr},
        {u"a\\\\b", nullptr},
        {u"nul.txt", nullptr},
        {u"what?", nullptr},
        {u"\\abs.txt", "absolute"},
        {u"/abs.txt", "absolute"},
        {u"C:evil.txt", "drive-qualified"},
        {u"z:\\evil.txt", "drive-qualified"},
        {u"data.txt:stream", "contains ':'"},
        {u"..\\evil.txt", "'..' component"},
        {u"a/../../evil.txt", "'..' component"},
        {u"a\\..", "'..' component"},
        {u".\\x", "'.' component"},
        {u"a/./x", "'.' component"},
    };
    // launcher_refusal gives the reason fragment the launcher would give, or none where it would
    // unpack the name.
    for (const auto& c : cases) {
        expect_refusal(launcher_refusal(c.name), c.reason);
    }
}

TEST(PackageSize, PastFourGiBIsRefusedInTheUsersTerms)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    scratch_folder folder;
    write_file(folder / "app.exe", std::string("program"));
    // A sparse file stands in for a huge resource: the size is refused
    // before any of it is read.
    fs::path huge = folder / "huge.bin";
    // resize_file grows the empty file to the needed size without writing its bytes.
    write_file(huge, std::string());
    // 4,500,000,000 bytes is past the 4,294,967,296 a Windows executable must stay under.
    fs::resize_file(huge, 4500000000ull);
    pack_job job;
    job.stub = ONEFILE_STUB;
    job.output = folder / "out.exe";
    job.entries = {{u"app.exe", folder / "app.exe", 7}};
    job.compression.level = 9;
    job.compression.threads = 1;
    // An RCDATA resource with id 28, language 0, whose bytes are the whole huge file, read from
    // disk only if the packer got that far.
    resource item;
    item.type = rt_rcdata;
    item.name = 28;
    item.language = resource_key(0);
    item.data = resource_bytes::region(huge, 0, 4500000000ull);
    job.resources.push_back(item);
    try {
        run_pack_job(job);
        FAIL() << "packed past 4 GiB";
    } catch (const pack_error& error) {
        std::string message = error.what();
        // The message states the size in gigabytes, the limit in exact bytes, and advice naming
        // this run's level and the highest one.
        EXPECT_NE(message.find("the package would be 4.5"), std::string::npos) << message;
        EXPECT_NE(message.find("a Windows executable must stay under 4 GiB (4,294,967,296 bytes)"), std::string::npos)
            << message;
        EXPECT_NE(message.find("pack fewer files, or try a higher --level (this run: 9; up to 22)"), std::string::npos)
            << message;
    }
    // After the refusal no output exists, and the folder holds only its two inputs, app.exe and
    // huge.bin.
    EXPECT_FALSE(fs::exists(job.output));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    // At level 22 the advice changes, since no higher --level is left to try.
    EXPECT_NE(package_too_large_message(5000000000ull, 4900000000ull, 22).find("already used the highest --level"),
              std::string::npos);
}
