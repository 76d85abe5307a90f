// The parts of a PE32+ x64 image the resource writer reads and rewrites:
// the headers, the section table and the data directories.
#pragma once

#include "pack/support/file_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace onefile {

struct pe_section {
    std::string name;
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    uint32_t characteristics = 0;
};

enum : uint32_t {
    pe_subsystem_windows_gui = 2,
    pe_subsystem_windows_console = 3,
    pe_directory_resource = 2,
    pe_directory_certificate = 4,
    pe_directory_bound_import = 11,
    pe_section_header_size = 40,
};

struct pe_image {
    uint64_t file_size = 0;
    std::vector<unsigned char> headers;  // the first SizeOfHeaders bytes

    // Offsets into `headers`.
    uint32_t coff_header_offset = 0;
    uint32_t optional_header_offset = 0;
    uint32_t section_table_offset = 0;

    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t directory_count = 0;
    std::vector<pe_section> sections;

    uint32_t directory_rva(uint32_t index) const;
    uint32_t directory_size(uint32_t index) const;

    // Header field offsets (into `headers`).
    uint32_t section_count_offset() const { return coff_header_offset + 2; }
    uint32_t initialized_data_offset() const { return optional_header_offset + 8; }
    uint32_t size_of_image_offset() const { return optional_header_offset + 56; }
    uint32_t checksum_offset() const { return optional_header_offset + 64; }
    uint32_t subsystem_offset() const { return optional_header_offset + 68; }
    uint32_t directory_offset(uint32_t index) const { return optional_header_offset + 112 + 8 * index; }
    uint32_t section_header_offset(size_t index) const
    {
        return section_table_offset + (uint32_t)index * pe_section_header_size;
    }

    // The optional header's Subsystem field: 2 for a GUI program, 3 for a
    // console one.
    uint16_t subsystem() const;

    // The file offset of `length` bytes at `rva`, which must lie inside one
    // section's raw data; -1 otherwise.
    int64_t file_offset_of(uint32_t rva, uint32_t length) const;
};

// Reads and checks the headers: a PE32+ x64 executable image whose section
// table and directories are consistent with the file. Anything else is
// refused with a pack_error naming the file.
pe_image read_pe_image(input_file& file);

} // namespace onefile
