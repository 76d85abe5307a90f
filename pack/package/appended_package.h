// Where the parts of a package appended to its stub lie (the layout of
// format/linux_package.h: the stub's bytes unchanged, then the sections,
// their index and the attached data): found from the end of the file, the
// attached data's trailer first, then the index just before the attached
// data, then the sections before the index.
#pragma once

#include "pack/support/file_io.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace onefile {

struct appended_package_layout {
    uint64_t sections_start = 0;
    uint64_t sections_length = 0;
    uint64_t attached_start = 0;
    uint64_t attached_size = 0;
};

// The layout when the file ends with a well-formed trailer, the attached
// data's header where it points and the index right before that; nothing
// otherwise (a bare stub, a Windows package, any other file).
std::optional<appended_package_layout> find_appended_package(input_file& file);

// The sections, by id, read and walked; throws pack_error naming the file
// when they do not hold together.
std::map<uint32_t, std::vector<unsigned char>> read_appended_sections(input_file& file,
                                                                   const appended_package_layout& layout);

} // namespace onefile
