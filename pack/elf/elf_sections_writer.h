// One section added to an ELF64 little-endian executable: content the
// program does not load (SHT_PROGBITS, flags 0) that stripping tools keep,
// since it is neither symbols nor debugging information. The image's bytes
// stay where they are; after them come the content, a copy of the section
// name table with the new name, and the section headers with the new one
// last. Only the file header's e_shoff and e_shnum change, and the name
// table's header, which points at the copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct elf_with_section {
    // The image with its file header changed, padded to where the content
    // starts.
    std::vector<unsigned char> before;
    // Where the content starts in the file (8-aligned).
    uint64_t content_offset = 0;
    // What follows the content: the name table and the section headers.
    std::vector<unsigned char> after;
};

// The file, whose content is written between `before` and `after`, for a
// section `name` of `content_size` bytes. Throws pack_error naming `path`
// when the image is not a 64-bit little-endian ELF file with section
// headers and a name table inside it, or has too many sections for one
// more.
elf_with_section add_elf_section(const std::vector<unsigned char>& image, const std::filesystem::path& path,
                                 const std::string& name, uint64_t content_size);

} // namespace onefile
