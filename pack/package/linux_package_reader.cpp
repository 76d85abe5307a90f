// Reads a Linux package's section, trailer, index and sections with the
// format's own readers, so that the packer finds exactly what the launcher
// finds.
#include "pack/package/linux_package_reader.h"

#include "format/attached_data.h"
#include "format/linux_package.h"
#include "pack/support/errors.h"

namespace onefile {

namespace {

// The sections hold a few settings; anything past this is not ours.
const uint64_t sections_limit = 256u << 20;

// This adapts input_file::read_at to the format readers' callback, which reports a failed read as
// false. Only a pack_error is turned into false; any other exception passes through.
bool read_file(void* context, uint64_t offset, unsigned char* into, size_t length)
{
    try {
        static_cast<input_file*>(context)->read_at(offset, into, length);
        return true;
    } catch (const pack_error&) {
        return false;
    }
}

} // namespace

std::optional<linux_package_layout> find_linux_package(input_file& file, elf_section_search* search)
{
    elf_file_reader reader = {read_file, &file, file.size()};
    linux_package_layout layout;
    elf_section_search found =
        find_elf_section(&reader, linux_package_section, &layout.package_start, &layout.package_size);
    // *search is set even when no section is found, so the caller can say why there is no package.
    if (search) {
        *search = found;
    }
    // The section must hold at least the trailer and the index before any offsets are read from
    // it.
    if (found != elf_section_found || layout.package_size < attached_trailer_size + linux_index_size) {
        return std::nullopt;
    }
    uint64_t size = layout.package_size;
    unsigned char trailer[attached_trailer_size];
    // The trailer is the section's last attached_trailer_size bytes. read_attached_trailer gives
    // attached_start relative to the start of the section.
    file.read_at(layout.package_start + size - attached_trailer_size, trailer, sizeof trailer);
    uint64_t attached_start = 0;
    if (!read_attached_trailer(trailer, size, &attached_start)) {
        return std::nullopt;
    }
    unsigned char header[attached_header_size];
    file.read_at(layout.package_start + attached_start, header, sizeof header);
    // attached_start must be at least linux_index_size, or the index read just below it would
    // start before the section.
    if (!has_attached_header(header, sizeof header) || attached_start < linux_index_size) {
        return std::nullopt;
    }
    unsigned char index[linux_index_size];
    file.read_at(layout.package_start + attached_start - linux_index_size, index, sizeof index);
    uint64_t sections_start = 0;
    if (!read_linux_index(index, attached_start, &sections_start)) {
        return std::nullopt;
    }
    layout.sections_start = layout.package_start + sections_start;
    // The index sits right before the attached data, so the sections run from sections_start up to
    // the index. If attached_start were 600, the index 20 bytes long and sections_start 100, the
    // sections would be 480 bytes long. Adding package_start makes each offset one in the file.
    layout.sections_length = attached_start - linux_index_size - sections_start;
    layout.attached_start = layout.package_start + attached_start;
    layout.attached_size = size - attached_start;
    return layout;
}

std::map<uint32_t, std::vector<unsigned char>> read_linux_sections(input_file& file,
                                                                   const linux_package_layout& layout)
{
    // The length is checked before the buffer is allocated, so a damaged index cannot make the
    // packer allocate a huge amount.
    if (layout.sections_length > sections_limit) {
        throw pack_error(quoted(file.path()) + " has damaged sections: " + std::to_string(layout.sections_length) +
                         " bytes of them");
    }
    std::vector<unsigned char> bytes((size_t)layout.sections_length);
    file.read_at(layout.sections_start, bytes.data(), bytes.size());
    std::map<uint32_t, std::vector<unsigned char>> sections;
    linux_section_cursor cursor;
    begin_linux_sections(&cursor, bytes.data(), bytes.size());
    // The loop ends only through the return at the end of the sections or through the throw on
    // damage.
    for (;;) {
        uint32_t id;
        const unsigned char* content;
        uint64_t length;
        switch (next_linux_section(&cursor, &id, &content, &length)) {
        case linux_section_found:
            // Because damaged sections are those whose ids are not ascending, each id is stored
            // once.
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
