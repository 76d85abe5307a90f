/*
 * Rewrites a PE32+ executable's resources by writing a new resource section after all others, or
 * over the last section when that one already holds the resources and ends the file. The
 * constructor parses and checks the image, refuses signed files, reads the existing resources into
 * resources_, and decides between replacing and appending, checking for a free section header slot
 * when appending. Callers edit resources() and then call write. write patches a copy of the
 * headers, streams headers, old body, padding and the laid-out section through checksummed_output,
 * and finally seeks back to store the checksum.
 */
#include "pack/pe/pe_resource_editor.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/pe/pe_checksum.h"
#include "pack/pe/resource_section.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace onefile {

namespace {

const char new_section_name[] = ".rsrc";
// The superseded resource section keeps its bytes but not its name: tools
// that look resources up by section name must find the new one.
const char old_section_name[] = ".oldrsrc";
const uint32_t resource_section_characteristics = 0x40000040;  // initialized data, readable
const size_t copy_chunk_size = 1 << 20;

// Output that keeps the PE checksum of everything written so far.
class checksummed_output {
public:
    // One buffer serves both copying and zero padding, which is why zeros_to refills it with zeros
    // each time.
    explicit checksummed_output(output_file& file) : file_(file), buffer_(copy_chunk_size) {}

    void write(const unsigned char* data, size_t length)
    {
        file_.write(data, length);
        checksum_.add(data, length);
        position_ += length;
    }

    // Pads with zero bytes up to `offset`; an offset at or behind the current position writes
    // nothing.
    void zeros_to(uint64_t offset)
    {
        std::fill(buffer_.begin(), buffer_.end(), 0);
        while (position_ < offset) {
            uint64_t n = std::min<uint64_t>(offset - position_, buffer_.size());
            write(buffer_.data(), (size_t)n);
        }
    }

    void copy(input_file& source, uint64_t offset, uint64_t length)
    {
        while (length > 0) {
            size_t n = (size_t)std::min<uint64_t>(length, buffer_.size());
            source.read_at(offset, buffer_.data(), n);
            write(buffer_.data(), n);
            offset += n;
            length -= n;
        }
    }

    // Resource data is either held in memory or a byte range of another file, which is opened only
    // for the copy.
    void copy(const resource_bytes& data)
    {
        if (!data.in_file) {
            write(data.bytes.data(), data.bytes.size());
            return;
        }
        input_file source(data.file);
        copy(source, data.offset, data.size);
    }

    uint64_t position() const { return position_; }
    uint32_t checksum() const { return checksum_.finish(); }

private:
    output_file& file_;
    pe_checksum checksum_;
    uint64_t position_ = 0;
    std::vector<unsigned char> buffer_;
};

// Uses the raw size when the virtual size is 0, matching the order check in read_pe_image.
uint64_t virtual_end(const pe_section& section)
{
    return (uint64_t)section.virtual_address + (section.virtual_size ? section.virtual_size : section.raw_size);
}

void put_section_name(unsigned char* header, const char* name)
{
    std::memset(header, 0, 8);
    // Longer names are cut to 8 bytes; shorter ones are padded with NULs.
    std::memcpy(header, name, std::min<size_t>(std::strlen(name), 8));
}

} // namespace

pe_resource_editor::pe_resource_editor(const fs::path& executable)
    : path_(executable), file_(new input_file(executable)), image_(read_pe_image(*file_))
{
    // Either field being nonzero counts as signed.
    if (image_.directory_rva(pe_directory_certificate) != 0 || image_.directory_size(pe_directory_certificate) != 0) {
        throw pack_error(quoted(path_) +
                         " is Authenticode-signed: pack the unsigned launcher and sign the packed program afterwards");
    }
    resources_ = read_resources(*file_, image_);

    const pe_section& last = image_.sections.back();
    uint64_t last_raw_end = (uint64_t)last.raw_offset + last.raw_size;
    // The last section ends the file when the file fits within its aligned raw end: raw offset
    // 0x4000, raw size 0x300 and file alignment 0x200 give 0x4400, so a file of 0x4401 bytes has
    // trailing data and is not replaced.
    bool last_is_at_file_end = last.raw_size != 0 && image_.file_size <= align_up(last_raw_end, image_.file_alignment);
    // Another section whose raw data reaches past the last section's start also rules out
    // replacement.
    for (const pe_section& section : image_.sections) {
        if (section.raw_size != 0 && (uint64_t)section.raw_offset + section.raw_size > last.raw_offset &&
            &section != &last) {
            last_is_at_file_end = false;
        }
    }
    replace_last_section_ = image_.directory_rva(pe_directory_resource) == last.virtual_address &&
                            last.name == new_section_name && last_is_at_file_end;
    if (replace_last_section_) {
        return;
    }

    // Appending needs a 40-byte slot right after the table that lies inside SizeOfHeaders, ends
    // before any section's raw data, is all zero and does not overlap a bound import directory
    // kept in the headers.
    uint32_t table_end = image_.section_header_offset(image_.sections.size());
    bool room = (uint64_t)table_end + pe_section_header_size <= image_.size_of_headers;
    for (const pe_section& section : image_.sections) {
        if (section.raw_size != 0 && section.raw_offset < table_end + pe_section_header_size) {
            room = false;
        }
    }
    if (room) {
        for (uint32_t i = 0; i < pe_section_header_size; i++) {
            room = room && image_.headers[table_end + i] == 0;
        }
        uint32_t bound = image_.directory_rva(pe_directory_bound_import);
        if (bound != 0 && bound < table_end + pe_section_header_size &&
            bound + image_.directory_size(pe_directory_bound_import) > table_end) {
            room = false;
        }
    }
    if (!room) {
        throw pack_error(quoted(path_) + " has no room for another section header");
    }
}

void pe_resource_editor::write(const fs::path& output)
{
    const pe_section& last = image_.sections.back();
    // The header slot written: the last one when replacing, the next free one when appending.
    size_t index = replace_last_section_ ? image_.sections.size() - 1 : image_.sections.size();
    uint32_t section_rva;
    uint64_t raw_offset;
    uint64_t body_end;
    if (replace_last_section_) {
        section_rva = last.virtual_address;
        raw_offset = last.raw_offset;
        // When replacing, the old section's bytes are not copied: the body ends at its raw offset
        // and the new section starts there.
        body_end = last.raw_offset;
    } else {
        uint64_t end = 0;
        for (const pe_section& section : image_.sections) {
            end = std::max(end, virtual_end(section));
        }
        uint64_t rva = align_up(end, image_.section_alignment);
        if (rva > 0xFFFFFFFFu) {
            throw pack_error(quoted(path_) + " leaves no address space for resources");
        }
        section_rva = (uint32_t)rva;
        // Any bytes past the last section are copied up to the old file size, then the new raw
        // data starts at the next file-alignment boundary.
        raw_offset = align_up(image_.file_size, image_.file_alignment);
        body_end = image_.file_size;
    }

    resource_section_layout layout = lay_out_resource_section(resources_, section_rva);
    // A layout of 0x1234 bytes with file alignment 0x200 takes 0x1400 raw bytes, while the
    // header's virtual size stays 0x1234.
    uint64_t raw_size = align_up(layout.size, image_.file_alignment);
    uint64_t size_of_image = align_up((uint64_t)section_rva + layout.size, image_.section_alignment);
    if (raw_offset + raw_size > 0xFFFFFFFFu || size_of_image > 0xFFFFFFFFu) {
        throw image_size_error("the packed program would exceed the 4 GiB limit of an executable");
    }

    std::vector<unsigned char> headers = image_.headers;
    unsigned char* h = headers.data();
    unsigned char* section = h + image_.section_header_offset(index);
    std::memset(section, 0, pe_section_header_size);
    put_section_name(section, new_section_name);
    put_u32(section + 8, layout.size);
    put_u32(section + 12, section_rva);
    put_u32(section + 16, (uint32_t)raw_size);
    put_u32(section + 20, (uint32_t)raw_offset);
    put_u32(section + 36, resource_section_characteristics);
    if (!replace_last_section_) {
        uint32_t old_rva = image_.directory_rva(pe_directory_resource);
        for (size_t i = 0; i < image_.sections.size(); i++) {
            const pe_section& s = image_.sections[i];
            // An older .rsrc section holding the old directory is renamed; when replacing, that
            // section is overwritten, so nothing is renamed.
            if (old_rva != 0 && old_rva >= s.virtual_address && old_rva < virtual_end(s) && s.name == new_section_name) {
                put_section_name(h + image_.section_header_offset(i), old_section_name);
            }
        }
    }

    put_u16(h + image_.section_count_offset(), (uint16_t)(index + 1));
    // SizeOfInitializedData grows by the new raw size less the replaced section's raw size,
    // clamped to 32 bits.
    uint64_t initialized = get_u32(h + image_.initialized_data_offset()) + raw_size -
                           (replace_last_section_ ? last.raw_size : 0);
    put_u32(h + image_.initialized_data_offset(), (uint32_t)std::min<uint64_t>(initialized, 0xFFFFFFFFu));
    put_u32(h + image_.size_of_image_offset(), (uint32_t)size_of_image);
    put_u32(h + image_.directory_offset(pe_directory_resource), section_rva);
    put_u32(h + image_.directory_offset(pe_directory_resource) + 4, layout.size);
    // Zeroed in the copy so that the running sum counts the field as zero, as pe_checksum
    // requires.
    put_u32(h + image_.checksum_offset(), 0);

    file_beside temporary(output, "part");
    checksummed_output out(temporary.file());
    out.write(headers.data(), headers.size());
    // Copies the original bytes between the end of the headers and body_end unchanged.
    out.copy(*file_, headers.size(), body_end - headers.size());
    out.zeros_to(raw_offset);
    out.write(layout.head.data(), layout.head.size());
    for (const resource_section_layout::placed_data& placed : layout.data) {
        // Each data block goes at its layout offset, with the gaps zero-filled.
        out.zeros_to(raw_offset + placed.offset);
        out.copy(*placed.data);
    }
    // Pads to the aligned raw size so that the file matches the section header.
    out.zeros_to(raw_offset + raw_size);

    unsigned char checksum[4];
    put_u32(checksum, out.checksum());
    // The checksum is written over the zeroed field after everything else, and the output is
    // replaced only at commit.
    temporary.file().seek(image_.checksum_offset());
    temporary.file().write(checksum, sizeof checksum);
    temporary.commit();
}

} // namespace onefile
