// Section names read from crafted name tables: each runs to its 0 byte or
// the table's end, and one longer than any name looked for is left empty,
// so that many sections naming one long string cost no more than the table.
#include "elf/elf_files.h"
#include "format/little_endian.h"
#include "pack/elf/elf_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

// A program (make_elf's headers) whose sections are `name_offsets`, then
// the name table `names` as the last section; past 0xff00 sections the
// count and the table's index live in section 0 (the extended numbering).
bytes elf_with_names(const std::string& names, const std::vector<uint32_t>& name_offsets)
{
    bytes file = make_elf({});
    file.resize(64 + 56);
    uint64_t names_offset = file.size();
    file.insert(file.end(), names.begin(), names.end());
    while (file.size() % 8) {
        file.push_back(0);
    }
    uint64_t headers_offset = file.size();
    size_t count = name_offsets.size() + 1;
    bytes headers(64 * count, 0);
    for (size_t i = 0; i < name_offsets.size(); i++) {
        put_u32(&headers[64 * i], name_offsets[i]);
        put_u32(&headers[64 * i + 4], 1);  // SHT_PROGBITS
    }
    unsigned char* table = &headers[64 * (count - 1)];
    put_u32(table + 4, 3);  // SHT_STRTAB
    put_u64(table + 24, names_offset);
    put_u64(table + 32, names.size());
    bool extended = count >= 0xff00;
    if (extended) {
        put_u64(&headers[32], count);
        put_u32(&headers[40], (uint32_t)(count - 1));
    }
    file.insert(file.end(), headers.begin(), headers.end());
    put_u64(&file[40], headers_offset);
    put_u16(&file[58], 64);
    put_u16(&file[60], extended ? 0 : (uint16_t)count);
    put_u16(&file[62], extended ? 0xffff : (uint16_t)(count - 1));
    return file;
}

TEST(SectionNames, RunToTheirEndWithinTheTableAndABoundedLength)
{
    std::string longest(256, 'a');
    std::string too_long(257, 'b');
    // Offsets: 1 ".text", 7 the longest name, 264 one byte too long,
    // 522 ".tail" without its 0 at the table's end.
    std::string names = std::string("\0.text\0", 7) + longest + '\0' + too_long + '\0' + ".tail";
    const struct {
        const char* what;
        uint32_t offset;
        std::string name;
    } cases[] = {
        {"no name", 0, ""},
        {"a name", 1, ".text"},
        {"a name's end", 3, "ext"},
        {"a name of 256 bytes", 7, longest},
        {"a name of 257 bytes", 264, ""},
        {"a name ended by the table", 522, ".tail"},
        {"the table's last byte", 526, "l"},
        {"past the table", 527, ""},
        {"far past the table", 0xFFFFFFFFu, ""},
    };
    ASSERT_EQ(names.size(), 527u);
    std::vector<uint32_t> offsets;
    for (const auto& c : cases) {
        offsets.push_back(c.offset);
    }
    scratch_folder folder;
    write_file(folder / "program", elf_with_names(names, offsets));
    input_file file(folder / "program");
    elf_image image = read_elf_image(file);
    ASSERT_EQ(image.sections.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(image.sections[i].name, cases[i].name) << cases[i].what;
    }
}

// 65,536 sections naming one 256 KiB string without a 0 byte: 16 GiB of
// copies before, no copy now.
TEST(SectionNames, ManySectionsOnOneLongStringAreLeftUnnamed)
{
    std::string names(256 << 10, 'x');
    std::vector<uint32_t> offsets(65535, 0);
    scratch_folder folder;
    write_file(folder / "program", elf_with_names(names, offsets));
    input_file file(folder / "program");
    elf_image image = read_elf_image(file);
    ASSERT_EQ(image.sections.size(), 65536u);
    for (const elf_section& section : image.sections) {
        ASSERT_EQ(section.name, "");
    }
}

} // namespace
