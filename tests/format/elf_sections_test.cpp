// A named section found through an ELF file's section headers: found where
// its header says, and every damage to the headers, the name table or the
// section itself stopped before anything outside the file is read.
#include "format/elf_sections.h"

#include "format/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The name searched for by default. It is the last name in the table, at offset 25.
const char package_name[] = ".onefile.package";

// The file header, ".onefile.stub"'s content, the package's content, the
// name table, then the section headers: null, the mark, the package, the
// name table.
struct elf_file {
    bytes data;
    // Where make_file put the package's bytes and how many there are; the found result must equal
    // these.
    uint64_t package_offset = 0;
    uint64_t package_size = 0;
    uint64_t headers = 0;  // e_shoff

    // The section header `index`.
    unsigned char* header(uint64_t index) { return data.data() + headers + 64 * index; }
};

// Appends one 64-byte ELF64 section header with sh_name at 0, sh_type at 4, sh_offset at 24 and
// sh_size at 32. Every other field, sh_link at 40 included, stays zero.
void add_header(bytes& table, uint32_t name, uint32_t type, uint64_t offset, uint64_t size)
{
    unsigned char entry[64] = {};
    onefile::put_u32(entry, name);
    onefile::put_u32(entry + 4, type);
    onefile::put_u64(entry + 24, offset);
    onefile::put_u64(entry + 32, size);
    table.insert(table.end(), entry, entry + sizeof entry);
}

// Builds a small 64-bit little-endian ELF file with four sections; each damage case starts from a
// fresh copy of it.
elf_file make_file()
{
    elf_file file;
    file.data.assign(64, 0);
    // "\x7fELF", ELFCLASS64 (2), little-endian data (1) and ELF version 1.
    const unsigned char identity[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(file.data.data(), identity, sizeof identity);
    // e_type 2 (an executable) and e_machine 62 (x86-64).
    onefile::put_u16(&file.data[16], 2);
    onefile::put_u16(&file.data[18], 62);
    std::string mark = "onefile-launcher-stub/1";
    uint64_t mark_offset = file.data.size();
    file.data.insert(file.data.end(), mark.begin(), mark.end());
    std::string package = "the package's bytes";
    file.package_offset = file.data.size();
    file.package_size = package.size();
    file.data.insert(file.data.end(), package.begin(), package.end());
    // Names sit at offsets 0 (empty), 1 (".shstrtab"), 11 (".onefile.stub") and 25 (the package).
    // The length argument keeps the embedded 0 bytes, which a plain literal would stop at.
    std::string names = std::string("\0.shstrtab\0.onefile.stub\0", 25) + package_name + '\0';
    uint64_t names_offset = file.data.size();
    file.data.insert(file.data.end(), names.begin(), names.end());
    bytes table;
    // Index 0 is the null header, 1 the stub mark and 2 the package, both of type 1
    // (SHT_PROGBITS), and 3 the name table, of type 3 (SHT_STRTAB).
    add_header(table, 0, 0, 0, 0);
    add_header(table, 11, 1, mark_offset, mark.size());
    add_header(table, 25, 1, file.package_offset, file.package_size);
    add_header(table, 1, 3, names_offset, names.size());
    // The headers come last, so e_shoff can only be written once their position is known.
    file.headers = file.data.size();
    file.data.insert(file.data.end(), table.begin(), table.end());
    // e_shoff at 40, e_shentsize at 58 (64 bytes), e_shnum at 60 (4 headers) and e_shstrndx at 62
    // (index 3).
    onefile::put_u64(&file.data[40], file.headers);
    onefile::put_u16(&file.data[58], 64);
    onefile::put_u16(&file.data[60], 4);
    onefile::put_u16(&file.data[62], 3);
    return file;
}

struct found {
    onefile::elf_section_search search;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The reader callback. Offset is compared with the size before length is compared with size -
// offset, so no sum can wrap. Any read outside the image fails the test itself, so a damage case
// fails even when its code comes out right if something outside the file was read.
bool read_bytes(void* context, uint64_t offset, unsigned char* into, size_t length)
{
    const bytes* data = static_cast<const bytes*>(context);
    if (offset > data->size() || length > data->size() - offset) {
        ADD_FAILURE() << "read outside the file: " << offset << "+" << length;
        return false;
    }
    std::memcpy(into, data->data() + offset, length);
    return true;
}

found find(const bytes& data, const char* name = package_name)
{
    // The reader gets the callback, the image as its context and the file's size. The const_cast
    // is only there to pass the image through a void pointer; read_bytes only reads from it.
    onefile::elf_file_reader reader = {read_bytes, const_cast<bytes*>(&data), data.size()};
    found result;
    result.search = onefile::find_elf_section(&reader, name, &result.offset, &result.size);
    return result;
}

TEST(ElfSections, FindsTheSectionWhereItsHeaderSays)
{
    elf_file file = make_file();
    found package = find(file.data);
    EXPECT_EQ(package.search, onefile::elf_section_found);
    EXPECT_EQ(package.offset, file.package_offset);
    EXPECT_EQ(package.size, file.package_size);
    found mark = find(file.data, ".onefile.stub");
    EXPECT_EQ(mark.search, onefile::elf_section_found);
    // "onefile-launcher-stub/1" is 23 bytes.
    EXPECT_EQ(mark.size, 23u);
    // A name that only starts like one in the table, or one that the table
    // has as the end of a longer name.
    EXPECT_EQ(find(file.data, ".onefile.pack").search, onefile::elf_section_absent);
    EXPECT_EQ(find(file.data, "package").search, onefile::elf_section_absent);
    // A name longer than anything in the table must not lead the comparison past the table's end.
    EXPECT_EQ(find(file.data, std::string(80, 'x').c_str()).search, onefile::elf_section_absent);

    // Section headers counted the extended way: the count in section 0's
    // sh_size, the name table's index in its sh_link.
    elf_file extended = make_file();
    // e_shnum 0 and e_shstrndx 0xffff (SHN_XINDEX) send the search to header 0, whose sh_size (at
    // 32) gives 4 headers and whose sh_link (at 40) gives index 3.
    onefile::put_u16(&extended.data[60], 0);
    onefile::put_u16(&extended.data[62], 0xffff);
    onefile::put_u64(extended.header(0) + 32, 4);
    onefile::put_u32(extended.header(0) + 40, 3);
    EXPECT_EQ(find(extended.data).search, onefile::elf_section_found);
}

TEST(ElfSections, DamageIsStoppedBeforeAnythingOutsideTheFileIsRead)
{
    const struct {
        const char* what;
        std::function<void(elf_file&)> damage;
        onefile::elf_section_search expected;
    } cases[] = {
        {"no section headers",
         [](elf_file& f) { onefile::put_u64(&f.data[40], 0); }, onefile::elf_no_section_headers},
        {"no sections counted",
         [](elf_file& f) { onefile::put_u16(&f.data[60], 0); }, onefile::elf_no_section_headers},
        {"the section renamed", [](elf_file& f) { f.data[f.headers - 2] = 'f'; }, onefile::elf_section_absent},
        {"no name table", [](elf_file& f) { onefile::put_u16(&f.data[62], 0); }, onefile::elf_section_absent},
        {"cut before the file header ends", [](elf_file& f) { f.data.resize(63); }, onefile::elf_headers_damaged},
        {"not ELF", [](elf_file& f) { f.data[1] = 'X'; }, onefile::elf_headers_damaged},
        {"32-bit", [](elf_file& f) { f.data[4] = 1; }, onefile::elf_headers_damaged},
        {"big-endian", [](elf_file& f) { f.data[5] = 2; }, onefile::elf_headers_damaged},
        {"headers smaller than 64 bytes",
         [](elf_file& f) { onefile::put_u16(&f.data[58], 40); }, onefile::elf_headers_damaged},
        {"headers past the file's end",
         [](elf_file& f) { onefile::put_u64(&f.data[40], f.data.size() - 64); }, onefile::elf_headers_damaged},
        {"headers at the end of 64-bit offsets",
         [](elf_file& f) { onefile::put_u64(&f.data[40], ~0ull - 10); }, onefile::elf_headers_damaged},
        {"a count past the file's end",
         [](elf_file& f) { onefile::put_u16(&f.data[60], 0xfeff); }, onefile::elf_headers_damaged},
        {"an extended count past the file's end",
         [](elf_file& f) {
             // With e_shnum 0 the count comes from header 0's sh_size. 2^40 headers of 64 bytes
             // each reach far past the file and must be refused before any of them is read.
             onefile::put_u16(&f.data[60], 0);
             onefile::put_u64(f.header(0) + 32, 1ull << 40);
         },
         onefile::elf_headers_damaged},
        {"the name table's index past the count",
         [](elf_file& f) { onefile::put_u16(&f.data[62], 4); }, onefile::elf_headers_damaged},
        {"the name table past the file's end",
         [](elf_file& f) { onefile::put_u64(f.header(3) + 24, f.data.size()); }, onefile::elf_headers_damaged},
        {"the name table longer than the file",
         [](elf_file& f) { onefile::put_u64(f.header(3) + 32, ~0ull); }, onefile::elf_headers_damaged},
        {"a name past the table's end",
         [](elf_file& f) { onefile::put_u32(f.header(2), 0xffffffff); }, onefile::elf_section_absent},
        {"the section past the file's end",
         [](elf_file& f) { onefile::put_u64(f.header(2) + 24, f.data.size()); }, onefile::elf_headers_damaged},
        {"the section longer than the file",
         [](elf_file& f) { onefile::put_u64(f.header(2) + 32, ~0ull - 8); }, onefile::elf_headers_damaged},
        {"the section without file content (SHT_NOBITS)",
         [](elf_file& f) { onefile::put_u32(f.header(2) + 4, 8); }, onefile::elf_headers_damaged},
    };
    for (const auto& c : cases) {
        // Each damage is made on a fresh file, so no case inherits another's damage.
        elf_file file = make_file();
        c.damage(file);
        EXPECT_EQ(find(file.data).search, c.expected) << c.what;
    }
}

} // namespace
