// Writes the added section's place by copying the image's own section
// headers and name table rather than moving anything: the loaded segments
// keep their offsets, so the program runs exactly as before.
#include "pack/elf/elf_sections_writer.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

namespace onefile {

namespace {

// These are the fixed ELF64 sizes of the file header and of one section header.
const size_t file_header_size = 64;
const size_t section_header_size = 64;
// Counts from 0xff00 on need the extended numbering, which the stub never
// has; one more section is refused rather than written that way.
const uint64_t most_sections = 0xff00 - 1;
// The added section's type. Every other field except name, offset, size and alignment stays zero,
// so its flags say it is not loaded.
const uint32_t section_progbits = 1;  // SHT_PROGBITS
// Both the content and the copied section header table start on an 8-byte boundary in the output
// file.
const uint64_t alignment = 8;

pack_error cannot_add(const std::filesystem::path& path, const std::string& why)
{
    return pack_error("cannot add a section to " + quoted(path) + ": " + why);
}

// Checks the offset first and then compares the length against size - offset, so offset + length
// is never computed and cannot overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// `file_offset` is where the vector's first byte lands in the output file. With after_offset 1003
// and 10 bytes, the total is 1013, so 3 zeros are added to reach 1016.
void pad(std::vector<unsigned char>& bytes, uint64_t file_offset)
{
    while ((file_offset + bytes.size()) % alignment != 0) {
        bytes.push_back(0);
    }
}

} // namespace

elf_with_section add_elf_section(const std::vector<unsigned char>& image, const std::filesystem::path& path,
                                 const std::string& name, uint64_t content_size)
{
    const unsigned char* header = image.data();
    // Byte 4 of 2 means the 64-bit class; byte 5 of 1 means little-endian.
    if (image.size() < file_header_size || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' ||
        header[3] != 'F' || header[4] != 2 || header[5] != 1) {
        throw cannot_add(path, "it is not a 64-bit little-endian ELF file");
    }
    // The file header fields read are e_shoff at 40, e_shentsize at 58, e_shnum at 60 and
    // e_shstrndx at 62.
    uint64_t table = get_u64(header + 40);
    uint16_t entry_size = get_u16(header + 58);
    uint64_t count = get_u16(header + 60);
    uint16_t names_index = get_u16(header + 62);
    // A count of zero, which extended numbering also uses, is refused like an image without
    // section headers.
    if (table == 0 || count == 0) {
        throw cannot_add(path, "it has no section headers");
    }
    if (entry_size != section_header_size) {
        throw cannot_add(path, "its section headers are " + std::to_string(entry_size) + " bytes each, not 64");
    }
    if (count > most_sections - 1) {
        throw cannot_add(path, "it has " + std::to_string(count) + " sections, too many for one more");
    }
    // count is bounded by the previous check, so count * 64 cannot overflow.
    if (!fits(table, count * section_header_size, image.size())) {
        throw cannot_add(path, "its section headers lie outside the file");
    }
    if (names_index == 0 || names_index >= count) {
        throw cannot_add(path, "it has no section name table");
    }
    // This is inside the image: the table was checked to fit and names_index is below count.
    const unsigned char* names_header = header + table + names_index * section_header_size;
    uint64_t names_offset = get_u64(names_header + 24);
    uint64_t names_size = get_u64(names_header + 32);
    if (!fits(names_offset, names_size, image.size())) {
        throw cannot_add(path, "its section name table lies outside the file");
    }
    // The new name's sh_name is names_size, and name plus its zero byte must still fit 32-bit
    // offsets.
    if (names_size > UINT32_MAX - name.size() - 1) {
        throw cannot_add(path, "its section name table is too long for another name");
    }

    elf_with_section out;
    // The header edits below go into this copy, leaving `image` unchanged.
    out.before = image;
    // Padding is measured from file offset 0: a 1001-byte image grows to 1008, and the content
    // starts there.
    pad(out.before, 0);
    out.content_offset = out.before.size();
    // The caller writes content_size bytes between `before` and `after`, so `after` begins at this
    // offset.
    uint64_t after_offset = out.content_offset + content_size;

    uint64_t names_copy_offset = after_offset;
    // The old names keep their offsets in the copy, and the new name is appended at offset
    // names_size.
    out.after.assign(image.begin() + names_offset, image.begin() + names_offset + names_size);
    out.after.insert(out.after.end(), name.begin(), name.end());
    out.after.push_back(0);
    // The size is taken before padding, so the padding is not counted as part of the name table.
    uint64_t names_copy_size = out.after.size();
    pad(out.after, after_offset);

    uint64_t table_copy_offset = after_offset + out.after.size();
    out.after.insert(out.after.end(), header + table, header + table + count * section_header_size);
    // Only the copied header of the name table is redirected, to the copy with the new name. The
    // original table bytes stay in place.
    unsigned char* names_copy_header = out.after.data() + (table_copy_offset - after_offset) +
                                       names_index * section_header_size;
    put_u64(names_copy_header + 24, names_copy_offset);
    put_u64(names_copy_header + 32, names_copy_size);

    unsigned char added[section_header_size] = {};
    put_u32(added, (uint32_t)names_size);  // sh_name: the name appended to the copy
    put_u32(added + 4, section_progbits);
    put_u64(added + 24, out.content_offset);
    put_u64(added + 32, content_size);
    put_u64(added + 48, alignment);  // sh_addralign
    out.after.insert(out.after.end(), added, added + sizeof added);

    // e_shstrndx stays as it was, because the name table keeps its index. The added header sits
    // last, at index count.
    put_u64(out.before.data() + 40, table_copy_offset);
    put_u16(out.before.data() + 60, (uint16_t)(count + 1));
    return out;
}

} // namespace onefile
