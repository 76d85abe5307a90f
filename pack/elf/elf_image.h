// The ELF headers the packer reads: the file header, the program headers
// (for the interpreter a dynamically linked program names) and the section
// headers with their names. Only what tells a Linux program from anything
// else, and what finds the Linux stub's mark, is read; the bytes are never
// changed.
#pragma once

#include "pack/support/file_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

enum : uint16_t {
    elf_type_relocatable = 1,
    elf_type_executable = 2,
    elf_type_shared = 3,
    elf_type_core = 4,
    elf_machine_386 = 3,
    elf_machine_arm = 40,
    elf_machine_x86_64 = 62,
    elf_machine_aarch64 = 183,
};

enum : uint8_t {
    elf_class_32 = 1,
    elf_class_64 = 2,
    elf_data_little = 1,
};

// The fields of the file header both classes have at the same place.
struct elf_identity {
    uint8_t elf_class = 0;
    uint8_t data = 0;
    uint16_t type = 0;
    uint16_t machine = 0;
};

struct elf_section {
    std::string name;  // empty when longer than 256 bytes
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// A 64-bit little-endian image.
struct elf_image {
    elf_identity identity;
    uint64_t entry = 0;
    bool has_interpreter = false;  // a PT_INTERP program header
    std::vector<elf_section> sections;
    uint64_t file_size = 0;

    const elf_section* find_section(const std::string& name) const;
};

// Whether the bytes start with the ELF magic (0x7f 'E' 'L' 'F').
bool has_elf_magic(const unsigned char* bytes, size_t length);

// The identity from the first bytes of a file (at least 20 of them),
// or nothing when they are no ELF header.
std::optional<elf_identity> read_elf_identity(const unsigned char* bytes, size_t length);

// Reads the headers of a 64-bit little-endian image; throws pack_error
// naming the file when it is another kind or its headers do not fit in it.
elf_image read_elf_image(input_file& file);

} // namespace onefile
