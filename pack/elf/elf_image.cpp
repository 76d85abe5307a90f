// Reads ELF64 little-endian headers through input_file, every offset and
// count checked against the file's size before it is used.
#include "pack/elf/elf_image.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

#include <algorithm>
#include <cstring>

namespace onefile {

namespace {

const size_t file_header_size = 64;
const size_t program_header_size = 56;
const size_t section_header_size = 64;
const uint32_t program_interpreter = 3;  // PT_INTERP
// Section counts past 0xff00 live in section 0 (the extended numbering).
const uint16_t section_index_extended = 0xffff;
// No real program has more; a damaged count is refused rather than read.
const uint64_t most_headers = 1u << 16;
// Section names are short; a longer table is not a program's.
const uint64_t name_table_limit = 16u << 20;
// The names looked for (the stub's mark section) are a few bytes; a
// longer one is left empty rather than copied, so that many sections
// naming one long string cost no more than the table itself.
const size_t longest_section_name = 256;

pack_error damaged(const input_file& file, const std::string& why)
{
    return pack_error(quoted(file.path()) + " is a damaged ELF file: " + why);
}

// Whether `count` entries of `entry_size` bytes from `offset` lie inside
// the file.
bool fits(uint64_t offset, uint64_t count, uint64_t entry_size, uint64_t file_size)
{
    return offset <= file_size && count <= (file_size - offset) / entry_size;
}

} // namespace

const elf_section* elf_image::find_section(const std::string& name) const
{
    for (const elf_section& section : sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

bool has_elf_magic(const unsigned char* bytes, size_t length)
{
    return length >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

std::optional<elf_identity> read_elf_identity(const unsigned char* bytes, size_t length)
{
    if (length < 20 || !has_elf_magic(bytes, length)) {
        return std::nullopt;
    }
    elf_identity identity;
    identity.elf_class = bytes[4];
    identity.data = bytes[5];
    // Both classes have e_type and e_machine at 16 and 18, in the file's
    // own byte order.
    if (identity.data == elf_data_little) {
        identity.type = get_u16(bytes + 16);
        identity.machine = get_u16(bytes + 18);
    } else {
        identity.type = (uint16_t)(bytes[16] << 8 | bytes[17]);
        identity.machine = (uint16_t)(bytes[18] << 8 | bytes[19]);
    }
    return identity;
}

elf_image read_elf_image(input_file& file)
{
    elf_image image;
    image.file_size = file.size();
    unsigned char header[file_header_size];
    if (image.file_size < file_header_size) {
        throw damaged(file, "its file header is cut short");
    }
    file.read_at(0, header, sizeof header);
    std::optional<elf_identity> identity = read_elf_identity(header, sizeof header);
    if (!identity) {
        throw pack_error(quoted(file.path()) + " is not an ELF file");
    }
    if (identity->elf_class != elf_class_64 || identity->data != elf_data_little) {
        throw pack_error(quoted(file.path()) + " is not a 64-bit little-endian ELF file");
    }
    image.identity = *identity;
    image.entry = get_u64(header + 24);
    uint64_t program_offset = get_u64(header + 32);
    uint64_t section_offset = get_u64(header + 40);
    uint16_t program_entry_size = get_u16(header + 54);
    uint64_t program_count = get_u16(header + 56);
    uint16_t section_entry_size = get_u16(header + 58);
    uint64_t section_count = get_u16(header + 60);
    uint32_t name_table_index = get_u16(header + 62);

    if (program_count > 0) {
        if (program_entry_size < program_header_size ||
            !fits(program_offset, program_count, program_entry_size, image.file_size)) {
            throw damaged(file, "its program headers lie outside the file");
        }
        for (uint64_t i = 0; i < program_count; i++) {
            unsigned char entry[4];
            file.read_at(program_offset + i * program_entry_size, entry, sizeof entry);
            if (get_u32(entry) == program_interpreter) {
                image.has_interpreter = true;
            }
        }
    }

    if (section_offset == 0) {
        return image;  // a stripped-down image without section headers
    }
    if (section_entry_size < section_header_size || !fits(section_offset, 1, section_entry_size, image.file_size)) {
        throw damaged(file, "its section headers lie outside the file");
    }
    unsigned char first[section_header_size];
    file.read_at(section_offset, first, sizeof first);
    if (section_count == 0) {
        section_count = get_u64(first + 32);  // sh_size of section 0
    }
    if (name_table_index == section_index_extended) {
        name_table_index = get_u32(first + 40);  // sh_link of section 0
    }
    if (section_count > most_headers || !fits(section_offset, section_count, section_entry_size, image.file_size)) {
        throw damaged(file, "its section headers lie outside the file");
    }
    std::vector<uint32_t> name_offsets;
    for (uint64_t i = 0; i < section_count; i++) {
        unsigned char entry[section_header_size];
        file.read_at(section_offset + i * section_entry_size, entry, sizeof entry);
        elf_section section;
        section.type = get_u32(entry + 4);
        section.offset = get_u64(entry + 24);
        section.size = get_u64(entry + 32);
        name_offsets.push_back(get_u32(entry));
        image.sections.push_back(section);
    }
    if (name_table_index == 0 || name_table_index >= section_count) {
        return image;  // sections without names
    }
    const elf_section& table = image.sections[name_table_index];
    if (table.size > name_table_limit || !fits(table.offset, table.size, 1, image.file_size)) {
        throw damaged(file, "its section name table lies outside the file");
    }
    std::vector<char> names((size_t)table.size);
    file.read_at(table.offset, names.data(), names.size());
    for (size_t i = 0; i < image.sections.size(); i++) {
        if (name_offsets[i] >= names.size()) {
            continue;
        }
        // A name runs to its 0 byte or, without one, to the table's end.
        const char* start = names.data() + name_offsets[i];
        size_t room = names.size() - name_offsets[i];
        size_t scan = std::min(room, longest_section_name + 1);
        const void* end = std::memchr(start, 0, scan);
        size_t length = end ? (size_t)((const char*)end - start) : scan;
        if (length <= longest_section_name) {
            image.sections[i].name.assign(start, length);
        }
    }
    return image;
}

} // namespace onefile
