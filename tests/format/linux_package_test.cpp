// The Linux package's sections and index: written and walked back, and
// damaged ones stopped at the damage.
#include "format/linux_package.h"

#include "format/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// A section header claiming `length` bytes, whatever follows it.
void add_header(bytes& out, uint32_t id, uint64_t length)
{
    // The header is made on its own and appended, so a caller can follow it with any number of
    // bytes.
    unsigned char header[onefile::linux_section_header_size];
    onefile::make_linux_section_header(header, id, length);
    out.insert(out.end(), header, header + sizeof header);
}

// A well-formed section: a header whose length is the content's size, then the content.
void add_section(bytes& out, uint32_t id, const bytes& content)
{
    add_header(out, id, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// What a walk yielded before it stopped, and the step that stopped it.
struct walked {
    std::vector<uint32_t> ids;
    std::vector<bytes> contents;
    onefile::linux_section_step last;
};

// Copies each section's content out, so the results do not depend on the cursor's memory; it
// returns at the first step that is not a found section, either finished or damaged.
walked walk(const bytes& sections)
{
    walked result;
    onefile::linux_section_cursor cursor;
    onefile::begin_linux_sections(&cursor, sections.data(), sections.size());
    for (;;) {
        uint32_t id = 0;
        const unsigned char* content = nullptr;
        uint64_t length = 0;
        result.last = onefile::next_linux_section(&cursor, &id, &content, &length);
        if (result.last != onefile::linux_section_found) {
            return result;
        }
        result.ids.push_back(id);
        result.contents.emplace_back(content, content + length);
    }
}

TEST(LinuxPackage, SectionsAndIndexRoundTrip)
{
    // A stub, the sections, the index: the index found from where the
    // attached data starts leads back to the first section.
    bytes file(200, 0x7f);
    const bytes modes = {1, 0, 1};
    const bytes entry = {'e', 'n', 't', 'r', 'y'};
    bytes sections;
    // Ids ascend as the walk requires; an empty content is allowed.
    add_section(sections, 29, {});
    add_section(sections, 31, {0});
    add_section(sections, 32, entry);
    add_section(sections, onefile::file_modes_section_id, modes);
    file.insert(file.end(), sections.begin(), sections.end());
    unsigned char index[onefile::linux_index_size];
    // The index records only the sections' length; their start is worked out from where the index
    // sits.
    onefile::make_linux_index(index, sections.size());
    file.insert(file.end(), index, index + sizeof index);

    uint64_t start = 0;
    // The attached data begins at the file's end, so start is the file's size less the index's
    // size less the sections' length, which is the 200 stub bytes.
    ASSERT_TRUE(onefile::read_linux_index(file.data() + file.size() - sizeof index, file.size(), &start));
    EXPECT_EQ(start, 200u);

    // The walk is given only the bytes between the stub and the index.
    walked back = walk(bytes(file.begin() + (ptrdiff_t)start, file.end() - (ptrdiff_t)sizeof index));
    EXPECT_EQ(back.last, onefile::linux_sections_finished);
    EXPECT_EQ(back.ids, (std::vector<uint32_t>{29, 31, 32, 34}));
    EXPECT_EQ(back.contents, (std::vector<bytes>{{}, {0}, entry, modes}));

    // No sections at all: an index of length 0 right after the stub.
    onefile::make_linux_index(index, 0);
    // With length 0 and the attached data at 500, the sections start right where the index starts,
    // 500 less the index's size.
    ASSERT_TRUE(onefile::read_linux_index(index, 500, &start));
    EXPECT_EQ(start, 500u - onefile::linux_index_size);
    // An empty span finishes cleanly rather than counting as damage.
    EXPECT_EQ(walk({}).last, onefile::linux_sections_finished);
}

TEST(LinuxPackage, RefusesDamagedIndexes)
{
    // Each index is built by hand, so its magic and length can be anything, including ones
    // make_linux_index would never write.
    const struct {
        const char* what;
        const char* magic;
        uint64_t sections_length;
        uint64_t attached_start;
    } cases[] = {
        {"another magic", "OFLNXPK2", 0, 100},
        {"a Windows-looking magic", "QVY\0\0\0\0\0", 0, 100},
        {"sections reaching before the file's start", "OFLNXPK1", 100 - 16 + 1, 100},
        {"a length that wraps around", "OFLNXPK1", ~0ull, 100},
        {"an index that does not fit before the data", "OFLNXPK1", 0, 15},
    };
    for (const auto& c : cases) {
        unsigned char index[onefile::linux_index_size];
        // The index is eight magic bytes followed by the sections' length as a little-endian u64.
        std::memcpy(index, c.magic, 8);
        onefile::put_u64(index + 8, c.sections_length);
        // A refused index must leave start as it was.
        uint64_t start = 12345;
        EXPECT_FALSE(onefile::read_linux_index(index, c.attached_start, &start)) << c.what;
        EXPECT_EQ(start, 12345u) << c.what;
    }
    // The longest length that fits is taken: the sections start at 0.
    unsigned char index[onefile::linux_index_size];
    // A length of 84 with the index's 16 bytes fills all 100 bytes before the data, so the
    // sections start at offset 0.
    onefile::make_linux_index(index, 100 - 16);
    uint64_t start = 1;
    EXPECT_TRUE(onefile::read_linux_index(index, 100, &start));
    EXPECT_EQ(start, 0u);
}

TEST(LinuxPackage, StopsAtDamagedSections)
{
    bytes good;
    add_section(good, 31, {0});
    add_section(good, 34, {1, 1});

    bytes descending;
    add_section(descending, 34, {1});
    add_section(descending, 31, {0});
    bytes repeated;
    add_section(repeated, 31, {0});
    add_section(repeated, 31, {0});
    bytes past_end;
    // The header claims 1000 bytes, but only one follows.
    add_header(past_end, 31, 1000);
    past_end.push_back(0);
    bytes huge_length;
    add_header(huge_length, 31, ~0ull);
    huge_length.push_back(0);
    bytes cut_header;
    add_section(cut_header, 31, {0});
    // After a good section, one byte fewer than a full header follows.
    cut_header.resize(cut_header.size() + onefile::linux_section_header_size - 1, 0);
    bytes cut_content;
    add_section(cut_content, 31, {0});
    // The header claims 2 bytes, but only one follows.
    add_header(cut_content, 34, 2);
    cut_content.push_back(1);
    bytes trailing = good;
    trailing.resize(good.size() + 5, 0);  // a header cut short after the last section

    const struct {
        const char* what;
        const bytes& sections;
        // How many sections the walk yields before it reports the damage.
        size_t sections_read;  // before the damage
    } cases[] = {
        {"ids descending", descending, 1},
        {"an id repeated", repeated, 1},
        {"a length past the end", past_end, 0},
        {"a length that wraps the pointer", huge_length, 0},
        {"a header cut short", cut_header, 1},
        {"content cut short", cut_content, 1},
        {"a partial header at the end", trailing, 2},
    };
    // The undamaged sections walk to the end; each damaged case must stop as damaged after reading
    // exactly the sections before the damage.
    EXPECT_EQ(walk(good).last, onefile::linux_sections_finished);
    for (const auto& c : cases) {
        walked back = walk(c.sections);
        EXPECT_EQ(back.last, onefile::linux_sections_damaged) << c.what;
        EXPECT_EQ(back.ids.size(), c.sections_read) << c.what;
    }
}

} // namespace
