/*
 * Reads and checks the headers of a 64-bit Windows image into a pe_image. read_pe_image checks
 * them in file order: the DOS header, then the PE signature with the COFF header, then the
 * optional header's fixed part. It then reads the first SizeOfHeaders bytes into `headers` once.
 * The accessors read fields from that copy by offset, not from the file, and file_offset_of maps
 * an RVA range to a file offset using the parsed section list.
 */
#include "pack/pe/pe_image.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

namespace onefile {

namespace {

const uint16_t machine_amd64 = 0x8664;
const uint16_t optional_magic_pe32plus = 0x20b;
const uint16_t file_executable_image = 0x0002;
const uint32_t optional_header_fixed_size = 112;

bool is_power_of_two(uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

uint32_t pe_image::directory_rva(uint32_t index) const
{
    // An index at or past directory_count gives 0, so callers treat an absent directory like an
    // empty one; read_pe_image has checked that the present entries lie inside the optional
    // header, which lies inside `headers`.
    return index < directory_count ? get_u32(headers.data() + directory_offset(index)) : 0;
}

// read_pe_image has checked that the optional header holds its directories,
// which come after this field.
uint16_t pe_image::subsystem() const
{
    return get_u16(headers.data() + subsystem_offset());
}

uint32_t pe_image::directory_size(uint32_t index) const
{
    return index < directory_count ? get_u32(headers.data() + directory_offset(index) + 4) : 0;
}

int64_t pe_image::file_offset_of(uint32_t rva, uint32_t length) const
{
    for (const pe_section& section : sections) {
        uint64_t start = section.virtual_address;
        // The range must fit both the raw data and the virtual extent (raw size when the virtual
        // size is 0); for a section at 0x1000 with raw size 0x200 and virtual size 0x180, 0x100
        // bytes at 0x1100 end at 0x1200 and are refused.
        if (rva >= start && (uint64_t)rva + length <= start + section.raw_size &&
            (uint64_t)rva + length <= start + (section.virtual_size ? section.virtual_size : section.raw_size)) {
            return (int64_t)section.raw_offset + (rva - start);
        }
    }
    return -1;
}

pe_image read_pe_image(input_file& file)
{
    // Builds the error rather than throwing it, so each check below reads as `throw refuse(...)`.
    auto refuse = [&](const std::string& why) {
        return pack_error(quoted(file.path()) + " is not a usable 64-bit Windows executable: " + why);
    };
    pe_image image;
    image.file_size = file.size();

    unsigned char dos[64];
    if (image.file_size < sizeof dos) {
        throw refuse("too short");
    }
    file.read_at(0, dos, sizeof dos);
    if (dos[0] != 'M' || dos[1] != 'Z') {
        throw refuse("no MZ header");
    }
    // Offset 60 of the DOS header holds the file offset of the PE signature; the 64-bit sum below
    // keeps an offset near 4 GiB from wrapping past the size check.
    uint32_t pe_offset = get_u32(dos + 60);
    unsigned char signature_and_coff[24];
    if ((uint64_t)pe_offset + sizeof signature_and_coff > image.file_size) {
        throw refuse("no PE header");
    }
    file.read_at(pe_offset, signature_and_coff, sizeof signature_and_coff);
    if (signature_and_coff[0] != 'P' || signature_and_coff[1] != 'E' || signature_and_coff[2] != 0 ||
        signature_and_coff[3] != 0) {
        throw refuse("no PE signature");
    }
    const unsigned char* coff = signature_and_coff + 4;
    if (get_u16(coff) != machine_amd64) {
        throw refuse("not an x64 image");
    }
    // COFF offset 18 is the Characteristics field, offset 2 the section count and offset 16 the
    // optional header size.
    if ((get_u16(coff + 18) & file_executable_image) == 0) {
        throw refuse("not an executable image");
    }
    uint16_t section_count = get_u16(coff + 2);
    if (section_count == 0) {
        throw refuse("no sections");
    }
    uint16_t optional_size = get_u16(coff + 16);
    if (optional_size < 2) {
        throw refuse("no optional header");
    }
    unsigned char magic[2];
    // The magic is checked before the size against the fixed part, so a 32-bit PE32 image is
    // reported as not PE32+ rather than as too short.
    file.read_at(pe_offset + 24, magic, 2);
    if (get_u16(magic) != optional_magic_pe32plus) {
        throw refuse("not PE32+");
    }
    if (optional_size < optional_header_fixed_size) {
        throw refuse("optional header too short");
    }

    unsigned char fixed[optional_header_fixed_size];
    file.read_at(pe_offset + 24, fixed, sizeof fixed);
    // Offsets in the PE32+ fixed part: 32 SectionAlignment, 36 FileAlignment, 60 SizeOfHeaders,
    // 108 the number of data directories.
    image.section_alignment = get_u32(fixed + 32);
    image.file_alignment = get_u32(fixed + 36);
    image.size_of_headers = get_u32(fixed + 60);
    image.directory_count = get_u32(fixed + 108);
    if (!is_power_of_two(image.section_alignment) || !is_power_of_two(image.file_alignment) ||
        image.file_alignment < 512 || image.file_alignment > image.section_alignment) {
        throw refuse("unusual section or file alignment");
    }
    // At most 16 entries, all inside the optional header, and the certificate entry (index 4) must
    // exist; a count of 5 needs an optional header of at least 112 + 40 = 152 bytes.
    if (image.directory_count > 16 || optional_header_fixed_size + 8 * image.directory_count > optional_size ||
        image.directory_count <= pe_directory_certificate) {
        throw refuse("bad data directory count");
    }

    image.coff_header_offset = pe_offset + 4;
    image.optional_header_offset = pe_offset + 24;
    image.section_table_offset = image.optional_header_offset + optional_size;
    uint64_t table_end = (uint64_t)image.section_table_offset + (uint64_t)section_count * pe_section_header_size;
    // The 64 MiB cap bounds the buffer allocated for `headers` below, whatever SizeOfHeaders
    // claims.
    if (table_end > image.size_of_headers || image.size_of_headers > image.file_size ||
        image.size_of_headers > (64u << 20)) {
        throw refuse("section table outside the headers");
    }
    image.headers.resize(image.size_of_headers);
    file.read_at(0, image.headers.data(), image.headers.size());

    for (uint16_t i = 0; i < section_count; i++) {
        const unsigned char* h = image.headers.data() + image.section_header_offset(i);
        pe_section section;
        section.name.assign((const char*)h, 8);
        // Names use all 8 bytes when no NUL ends them early.
        section.name.resize(section.name.find('\0') == std::string::npos ? 8 : section.name.find('\0'));
        section.virtual_size = get_u32(h + 8);
        section.virtual_address = get_u32(h + 12);
        section.raw_size = get_u32(h + 16);
        section.raw_offset = get_u32(h + 20);
        section.characteristics = get_u32(h + 36);
        // A section with no raw data is not checked against the file size.
        if (section.raw_size != 0 && (uint64_t)section.raw_offset + section.raw_size > image.file_size) {
            throw refuse("section " + section.name + " extends past the end of the file");
        }
        if (!image.sections.empty()) {
            const pe_section& previous = image.sections.back();
            uint64_t previous_extent = previous.virtual_size ? previous.virtual_size : previous.raw_size;
            // Sections must rise in address without overlap: after a section at 0x1000 with extent
            // 0x1800, one at 0x2000 is refused.
            if (section.virtual_address < previous.virtual_address + previous_extent) {
                throw refuse("sections out of address order");
            }
        }
        image.sections.push_back(section);
    }
    return image;
}

} // namespace onefile
