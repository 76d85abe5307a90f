// Reads an appended package's trailer, index and sections with the format's
// own readers, so that the packer finds exactly what the launcher finds.
#include "pack/package/appended_package.h"

#include "format/attached_data.h"
#include "format/linux_package.h"
#include "pack/support/errors.h"

namespace onefile {

namespace {

// The sections hold a few settings; anything past this is not ours.
const uint64_t sections_limit = 256u << 20;

} // namespace

std::optional<appended_package_layout> find_appended_package(input_file& file)
{
    uint64_t size = file.size();
    // A file shorter than a trailer plus an index cannot hold a package. Returning here also keeps
    // size - attached_trailer_size from wrapping around.
    if (size < attached_trailer_size + linux_index_size) {
        return std::nullopt;
    }
    unsigned char trailer[attached_trailer_size];
    file.read_at(size - attached_trailer_size, trailer, sizeof trailer);
    appended_package_layout layout;
    // read_attached_trailer is given the file size and sets where the attached data starts. A file
    // without a valid trailer is not a package.
    if (!read_attached_trailer(trailer, size, &layout.attached_start)) {
        return std::nullopt;
    }
    layout.attached_size = size - layout.attached_start;
    unsigned char header[attached_header_size];
    file.read_at(layout.attached_start, header, sizeof header);
    // The start is compared with linux_index_size before it is subtracted, so the index read below
    // cannot begin before offset 0.
    if (!has_attached_header(header, sizeof header) || layout.attached_start < linux_index_size) {
        return std::nullopt;
    }
    unsigned char index[linux_index_size];
    file.read_at(layout.attached_start - linux_index_size, index, sizeof index);
    if (!read_linux_index(index, layout.attached_start, &layout.sections_start)) {
        return std::nullopt;
    }
    // The sections fill exactly the gap between sections_start and the index.
    layout.sections_length = layout.attached_start - linux_index_size - layout.sections_start;
    return layout;
}

std::map<uint32_t, std::vector<unsigned char>> read_appended_sections(input_file& file,
                                                                   const appended_package_layout& layout)
{
    // Checked before allocating, so a damaged index cannot make the packer allocate an oversized
    // buffer.
    if (layout.sections_length > sections_limit) {
        throw pack_error(quoted(file.path()) + " has damaged sections: " + std::to_string(layout.sections_length) +
                         " bytes of them");
    }
    std::vector<unsigned char> bytes((size_t)layout.sections_length);
    file.read_at(layout.sections_start, bytes.data(), bytes.size());
    std::map<uint32_t, std::vector<unsigned char>> sections;
    linux_section_cursor cursor;
    begin_linux_sections(&cursor, bytes.data(), bytes.size());
    for (;;) {
        uint32_t id;
        const unsigned char* content;
        uint64_t length;
        switch (next_linux_section(&cursor, &id, &content, &length)) {
        case linux_section_found:
            // Each section is copied out, because content points into bytes, a local buffer that
            // ends with this function.
            sections[id].assign(content, content + length);
            break;
        case linux_sections_finished:
            return sections;
        case linux_sections_damaged:
            throw pack_error(quoted(file.path()) + " has damaged sections (one runs past the index, or their ids " +
                             "are not ascending)");
        }
    }
}

} // namespace onefile
