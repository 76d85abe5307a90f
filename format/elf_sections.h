// A named section of an ELF64 little-endian file, found through the file
// header and the section headers with their name table: how the Linux stub
// finds its package in /proc/self/exe, and the packer the same package
// (linux_package.h). Stripping tools rewrite the file and move a section's
// bytes, so its offset is only ever taken from its header. The file is
// untrusted: every offset, count and size is checked against the file's
// size before anything is read, and nothing is allocated.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

// The file, read through a callback: the launcher reads its mapped image,
// the packer a file on disk.
struct elf_file_reader {
    // Copies length bytes from offset (inside the file: checked before the
    // call) into `into`; false when that fails.
    bool (*read)(void* context, uint64_t offset, unsigned char* into, size_t length);
    void* context;
    uint64_t size;
};

enum elf_section_search {
    elf_section_found,
    // The section headers are well formed and none has the name.
    elf_section_absent,
    // An ELF64 file without section headers (a tool stripped them).
    elf_no_section_headers,
    // Not an ELF64 little-endian file, headers or the name table outside
    // the file, or the named section not file content that lies inside it.
    elf_headers_damaged,
};

enum : uint32_t {
    elf_file_header_size = 64,
    elf_section_header_size = 64,
    elf_section_progbits = 1,  // SHT_PROGBITS
    // No real program has more; a damaged count is refused, not walked.
    elf_most_sections = 1u << 16,
    // The longest name looked for (with its 0).
    elf_longest_section_name = 64,
};

// The first section named `name` (shorter than elf_longest_section_name),
// which must be SHT_PROGBITS: on elf_section_found, *offset and *size are
// its bytes in the file, offset + size within file->size.
elf_section_search find_elf_section(const elf_file_reader* file, const char* name, uint64_t* offset,
                                    uint64_t* size);

} // namespace onefile
