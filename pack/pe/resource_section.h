// Lays out a complete resource section for a resource set: the three
// directory levels, the name strings, the data entries, then every
// resource's bytes, each 8-byte aligned.
#pragma once

#include "pack/pe/resource_set.h"

#include <cstdint>
#include <vector>

namespace onefile {

struct resource_section_layout {
    // Directories, names and data entries, with data RVAs already filled in.
    std::vector<unsigned char> head;
    struct placed_data {
        const resource_bytes* data;
        uint32_t offset;  // from the start of the section
    };
    std::vector<placed_data> data;  // in ascending offset order
    uint32_t size = 0;              // bytes used by the section's content
};

// The layout for a section loaded at `section_rva`. Fails when the section
// would not fit the 32-bit fields of the format.
resource_section_layout lay_out_resource_section(const resource_set& set, uint32_t section_rva);

} // namespace onefile
