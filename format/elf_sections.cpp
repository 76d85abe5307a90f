/*
 * Finds a named section in an ELF64 little-endian file that is read through a callback. Every
 * offset and count is checked with fits before a read. find_elf_section reads the file header
 * first. It then reads section 0, to resolve extended counts and the name-table index, and then
 * the name table's own header. Last, it walks the section headers from 1 on, comparing each one's
 * name, with its terminating 0, against the wanted one. Only the file header, one 64-byte entry
 * and the name buffer are held, all on the stack.
 */
#include "format/elf_sections.h"

#include "format/little_endian.h"

namespace onefile {

namespace {

// Section counts from 0xff00 on live in section 0 (the extended numbering).
const uint16_t section_index_extended = 0xffff;

// Whether `count` entries of `entry_size` bytes from `offset` lie inside a
// file of `file_size` bytes.
bool fits(uint64_t offset, uint64_t count, uint64_t entry_size, uint64_t file_size)
{
    // Dividing rather than multiplying keeps count * entry_size from overflowing. For example,
    // with file_size 1000, offset 936 and entry_size 64, 64 / 64 = 1, so one entry fits and two do
    // not.
    return offset <= file_size && (count == 0 || (entry_size != 0 && count <= (file_size - offset) / entry_size));
}

bool read_checked(const elf_file_reader* file, uint64_t offset, unsigned char* into, size_t length)
{
    return fits(offset, length, 1, file->size) && file->read(file->context, offset, into, length);
}

bool same_name(const unsigned char* found, const char* name, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (found[i] != (unsigned char)name[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

elf_section_search find_elf_section(const elf_file_reader* file, const char* name, uint64_t* offset, uint64_t* size)
{
    unsigned char header[elf_file_header_size];
    // Bytes 4 and 5 must be ELFCLASS64 (2) and little-endian data (1).
    if (!read_checked(file, 0, header, sizeof header) || header[0] != 0x7f || header[1] != 'E' ||
        header[2] != 'L' || header[3] != 'F' || header[4] != 2 || header[5] != 1) {
        return elf_headers_damaged;
    }
    // These are the ELF64 header fields e_shoff, e_shentsize, e_shnum and e_shstrndx.
    uint64_t table = get_u64(header + 40);
    uint32_t entry_size = get_u16(header + 58);
    uint64_t count = get_u16(header + 60);
    uint32_t names_index = get_u16(header + 62);
    if (table == 0) {
        return elf_no_section_headers;
    }
    // A larger entry size is kept as the stride between headers, but a smaller one is refused,
    // because every read takes 64 bytes.
    if (entry_size < elf_section_header_size || !fits(table, 1, entry_size, file->size)) {
        return elf_headers_damaged;
    }
    unsigned char entry[elf_section_header_size];
    if (!read_checked(file, table, entry, sizeof entry)) {
        return elf_headers_damaged;
    }
    // A section table with a count of 0 holds its real count in section 0's sh_size: the extended
    // numbering.
    if (count == 0) {
        count = get_u64(entry + 32);  // sh_size of section 0
    }
    if (names_index == section_index_extended) {
        names_index = get_u32(entry + 40);  // sh_link of section 0
    }
    if (count == 0) {
        return elf_no_section_headers;
    }
    if (count > elf_most_sections || !fits(table, count, entry_size, file->size)) {
        return elf_headers_damaged;
    }
    // Index 0 means there is no name table, so no section can match a name.
    if (names_index == 0) {
        return elf_section_absent;  // sections without names
    }
    if (names_index >= count ||
        !read_checked(file, table + (uint64_t)names_index * entry_size, entry, sizeof entry)) {
        return elf_headers_damaged;
    }
    uint64_t names_offset = get_u64(entry + 24);
    uint64_t names_size = get_u64(entry + 32);
    if (!fits(names_offset, names_size, 1, file->size)) {
        return elf_headers_damaged;
    }

    // A name of 64 or more characters cannot fit in found with its 0 and is reported absent. A
    // 63-character name ends with length 64.
    size_t length = 0;
    while (name[length] != 0) {
        length++;
        if (length >= elf_longest_section_name) {
            return elf_section_absent;
        }
    }
    length++;  // the 0 is compared too
    unsigned char found[elf_longest_section_name];
    // The walk starts at section 1 because section 0 is the reserved null entry.
    for (uint64_t i = 1; i < count; i++) {
        if (!read_checked(file, table + i * entry_size, entry, sizeof entry)) {
            return elf_headers_damaged;
        }
        uint64_t name_offset = get_u32(entry);
        // A name offset outside the table, or too close to its end to hold length bytes, only
        // skips that section.
        if (name_offset > names_size || names_size - name_offset < length ||
            !read_checked(file, names_offset + name_offset, found, length)) {
            continue;
        }
        if (!same_name(found, name, length)) {
            continue;
        }
        uint64_t section_offset = get_u64(entry + 24);
        uint64_t section_size = get_u64(entry + 32);
        // The first section with the name decides the result: if it is not PROGBITS or its bytes
        // leave the file, the search fails rather than trying a later match.
        if (get_u32(entry + 4) != elf_section_progbits || !fits(section_offset, section_size, 1, file->size)) {
            return elf_headers_damaged;
        }
        *offset = section_offset;
        *size = section_size;
        return elf_section_found;
    }
    return elf_section_absent;
}

} // namespace onefile
