// Resource 29 and the completion record: what parses, what each row says,
// and a table of damaged resources, each refused.
#include "format/cache_settings.h"
#include "format/little_endian.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One file row as build writes it: the index of its directory in settings::directories, its name,
// its size and a hash that only a version '2' resource carries.
struct file_entry {
    uint32_t directory;
    std::u16string name;
    uint64_t size;
    uint64_t hash;
};

struct settings {
    char version = '2';
    std::u16string folder_template = u"{CACHE_DIR}\\onefile\\app\\{DIGEST}";
    std::u16string program = u"bin\\app.exe";
    std::vector<std::u16string> directories = {u"", u"bin", u"bin\\lib"};
    std::vector<file_entry> files = {
        {1, u"app.exe", 1000, 0x1111}, {0, u"readme.txt", 0, 0x2222}, {2, u"a.dll", 42, 0x3333}};
};

// Appends integers little-endian, low byte first, and UTF-16 text as bare units: text writes
// neither a count nor a closing 0, so every caller writes the count before it.
struct builder {
    std::vector<unsigned char> bytes;
    void u16(uint16_t v) { bytes.push_back((unsigned char)v), bytes.push_back((unsigned char)(v >> 8)); }
    void u32(uint32_t v) { u16((uint16_t)v), u16((uint16_t)(v >> 16)); }
    void u64(uint64_t v) { u32((uint32_t)v), u32((uint32_t)(v >> 32)); }
    void text(const std::u16string& t)
    {
        for (char16_t c : t) {
            u16(c);
        }
    }
};

// Lays the resource out in order: 7 magic bytes, the version character, 16 digest bytes, the
// template's u32 count and units, the program's u32 count and units, the u32 directory count with
// each directory as a u16 count and units, then the u32 file count with each file as directory
// u32, name u16 count and units, size u64 and, for '2' only, hash u64.
std::vector<unsigned char> build(const settings& s)
{
    builder out;
    for (int i = 0; i < 7; i++) {
        out.bytes.push_back((unsigned char)onefile::cache_magic[i]);
    }
    out.bytes.push_back((unsigned char)s.version);
    // The digest is 0xA0, 0xA1 … 0xAF; the test checks that its first byte comes back as 0xA0.
    for (int i = 0; i < 16; i++) {
        out.bytes.push_back((unsigned char)(0xA0 + i));
    }
    out.u32((uint32_t)s.folder_template.size());
    out.text(s.folder_template);
    out.u32((uint32_t)s.program.size());
    out.text(s.program);
    out.u32((uint32_t)s.directories.size());
    for (const std::u16string& d : s.directories) {
        out.u16((uint16_t)d.size());
        out.text(d);
    }
    out.u32((uint32_t)s.files.size());
    for (const file_entry& f : s.files) {
        out.u32(f.directory);
        out.u16((uint16_t)f.name.size());
        out.text(f.name);
        out.u64(f.size);
        // A version '1' file row is 8 bytes shorter. read_cache_file_row is given the view so it
        // can tell which layout to step over, and it reports a hash of 0 for version 1.
        if (s.version == '2') {
            out.u64(f.hash);
        }
    }
    return out.bytes;
}

// Rebuilds a string from count little-endian units, reading 2 * count bytes starting at units.
std::u16string text_of(const unsigned char* units, uint32_t count)
{
    std::u16string text;
    for (uint32_t i = 0; i < count; i++) {
        text += (char16_t)onefile::get_u16(units + 2 * i);
    }
    return text;
}

// The scratch buffer holds cache_directory_limit entries and, being static, is shared by every
// call. When the caller passes no view, the parse fills a local one that is thrown away.
bool parses(const std::vector<unsigned char>& bytes, onefile::cache_settings_view* view = nullptr)
{
    static uint16_t scratch[onefile::cache_directory_limit];
    onefile::cache_settings_view local;
    return onefile::parse_cache_settings(bytes.data(), bytes.size(), view ? view : &local, scratch);
}

TEST(CacheSettings, BothVersionsParseWithEveryRow)
{
    for (char version : {'1', '2'}) {
        SCOPED_TRACE(version);
        settings s;
        s.version = version;
        std::vector<unsigned char> bytes = build(s);
        onefile::cache_settings_view view;
        ASSERT_TRUE(parses(bytes, &view));
        // The view holds the version as a number: the character '2' gives 2.
        EXPECT_EQ(view.version, version - '0');
        EXPECT_EQ(view.digest[0], 0xA0);
        EXPECT_EQ(text_of(view.folder_template, view.template_units), s.folder_template);
        EXPECT_EQ(text_of(view.program_name, view.program_units), s.program);

        // Rows have no index, so each directory row is reached through the previous row's next
        // pointer.
        const unsigned char* row = view.directories;
        for (const std::u16string& expected : s.directories) {
            onefile::cache_directory_row directory = onefile::read_cache_directory_row(row);
            EXPECT_EQ(text_of(directory.path, directory.units), expected);
            row = directory.next;
        }
        // After the last directory row, the pointer stands exactly 4 bytes before view.files;
        // those 4 bytes are the u32 file count.
        EXPECT_EQ(row, view.files - 4);
        row = view.files;
        for (const file_entry& expected : s.files) {
            onefile::cache_file_row file = onefile::read_cache_file_row(view, row);
            EXPECT_EQ(file.directory, expected.directory);
            EXPECT_EQ(text_of(file.name, file.units), expected.name);
            EXPECT_EQ(file.size, expected.size);
            EXPECT_EQ(file.hash, version == '2' ? expected.hash : 0u);
            row = file.next;
        }
        // The last file row ends exactly at the resource's end, so the walk accounts for every
        // byte.
        EXPECT_EQ(row, bytes.data() + bytes.size());
    }
}

TEST(CacheSettings, DamagedResourcesAreRefused)
{
    // Four units short of cache_path_capacity. Joined with '\\' and the three-unit "abc" the path
    // is refused, while the two-unit "ab" below still fits, which pins the limit to a single unit.
    const std::u16string long_path(onefile::cache_path_capacity - 4, u'd');
    const struct {
        const char* what;
        std::function<void(settings&)> change;
    } cases[] = {
        {"version 3", [](settings& s) { s.version = '3'; }},
        {"empty template", [](settings& s) { s.folder_template.clear(); }},
        {"template as long as a path buffer",
         [](settings& s) { s.folder_template.assign(onefile::cache_template_capacity, u'x'); }},
        {"0 unit in the template", [](settings& s) { s.folder_template[3] = 0; }},
        {"empty program", [](settings& s) { s.program.clear(); }},
        {"program as long as a program path",
         [](settings& s) { s.program.assign(onefile::cache_path_capacity, u'p'); }},
        {"0 unit in the program", [](settings& s) { s.program[0] = 0; }},
        {"directory as long as a program path",
         [](settings& s) { s.directories[1].assign(onefile::cache_path_capacity, u'd'); }},
        {"no files", [](settings& s) { s.files.clear(); }},
        {"file in a directory that does not exist", [](settings& s) { s.files[0].directory = 3; }},
        {"file with an empty name", [](settings& s) { s.files[1].name.clear(); }},
        {"directory and name too long joined",
         [&](settings& s) {
             s.directories[1] = long_path;
             s.files[0].name = u"abc";  // long_path + '\' + name + NUL = capacity
         }},
    };
    // The unchanged settings must parse, or every refusal below would prove nothing.
    ASSERT_TRUE(parses(build(settings())));
    for (const auto& c : cases) {
        settings s;
        c.change(s);
        EXPECT_FALSE(parses(build(s))) << c.what;
    }

    // One unit shorter than the last case fits.
    settings fits;
    fits.directories[1] = long_path;
    fits.files[0].name = u"ab";
    EXPECT_TRUE(parses(build(fits)));

    // Every truncation, a byte too many, and a wrong magic.
    std::vector<unsigned char> bytes = build(settings());
    // Every prefix is tried, from 0 bytes to one byte short, so a count or row cut at any point is
    // refused.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        EXPECT_FALSE(parses(std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut))) << cut;
    }
    // One byte after the last file row is refused: the rows must end exactly at the resource's
    // end.
    std::vector<unsigned char> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(parses(longer));
    std::vector<unsigned char> other = bytes;
    other[0] = 'X';
    EXPECT_FALSE(parses(other));
}

// Exactly cache_directory_limit empty directories parse and one more is refused, matching the size
// of the scratch buffer in parses.
TEST(CacheSettings, TooManyDirectoriesAreRefused)
{
    settings s;
    s.directories.assign(onefile::cache_directory_limit + 1, u"");
    EXPECT_FALSE(parses(build(s)));
    s.directories.resize(onefile::cache_directory_limit);
    EXPECT_TRUE(parses(build(s)));
}

TEST(CompletionRecord, RoundTripAndEarlierVersion)
{
    unsigned char digest[onefile::cache_digest_size];
    for (int i = 0; i < 16; i++) {
        digest[i] = (unsigned char)(i * 7);
    }
    unsigned char record[onefile::completion_record_size];
    // Writes the record for this digest with the boot value 0x0123456789ABCDEF, which must come
    // back unchanged.
    onefile::make_completion_record(record, digest, 0x0123456789ABCDEFull);
    uint64_t boot = 0;
    ASSERT_TRUE(onefile::read_completion_record(record, sizeof record, digest, &boot));
    EXPECT_EQ(boot, 0x0123456789ABCDEFull);

    // Version 1: magic '1' and the digest only, in an unknown boot.
    unsigned char v1[onefile::completion_record_size_v1];
    // A version 1 record is the first completion_record_size_v1 bytes of a version 2 record with
    // byte 7, the version character, set to '1'. Reading it sets boot to 0, overwriting the 5 put
    // there first.
    std::copy(record, record + sizeof v1, v1);
    v1[7] = '1';
    boot = 5;
    ASSERT_TRUE(onefile::read_completion_record(v1, sizeof v1, digest, &boot));
    EXPECT_EQ(boot, 0u);

    // Another digest, a version that does not match the length, a length
    // of neither version.
    unsigned char other[onefile::cache_digest_size] = {1};
    EXPECT_FALSE(onefile::read_completion_record(record, sizeof record, other, &boot));
    // The length must be exactly one version's size, and the version character must agree with
    // that length: v1 bytes marked '2' are refused just as a v2 record one byte short is.
    EXPECT_FALSE(onefile::read_completion_record(v1, sizeof v1 - 1, digest, &boot));
    v1[7] = '2';
    EXPECT_FALSE(onefile::read_completion_record(v1, sizeof v1, digest, &boot));
    EXPECT_FALSE(onefile::read_completion_record(record, sizeof record - 1, digest, &boot));
}

} // namespace
