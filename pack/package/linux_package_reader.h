// Where the parts of a Linux package lie (the layout of
// format/linux_package.h): its section ".onefile.package" found through
// the ELF section headers, as the launcher finds it, then read from the
// section's end: the attached data's trailer first, then the index just
// before the attached data, then the sections before the index. Every
// offset is one in the file.
#pragma once

#include "format/elf_sections.h"
#include "pack/support/file_io.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace onefile {

struct linux_package_layout {
    uint64_t package_start = 0;  // the section's content
    uint64_t package_size = 0;
    uint64_t sections_start = 0;
    uint64_t sections_length = 0;
    uint64_t attached_start = 0;
    uint64_t attached_size = 0;
};

// The layout when the file has the package's section, ending with a
// well-formed trailer, the attached data's header where it points and the
// index right before that; nothing otherwise (a bare stub, a Windows
// package, any other file). *search, when given, says what the section
// headers held (elf_no_section_headers: they were stripped).
std::optional<linux_package_layout> find_linux_package(input_file& file, elf_section_search* search = nullptr);

// The sections, by id, read and walked; throws pack_error naming the file
// when they do not hold together.
std::map<uint32_t, std::vector<unsigned char>> read_linux_sections(input_file& file,
                                                                   const linux_package_layout& layout);

} // namespace onefile
