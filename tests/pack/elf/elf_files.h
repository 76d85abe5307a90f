// Small ELF files written by the tests: just the headers the packer reads
// (file header, one program header, the section headers with their name
// table and the stub mark's section), so that each field can be set to
// what a case needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct elf_shape {
    uint8_t elf_class = 2;     // 1: 32-bit, 2: 64-bit
    uint8_t data = 1;          // 1: little-endian, 2: big-endian
    uint16_t type = 3;         // ET_DYN
    uint16_t machine = 62;     // EM_X86_64
    uint64_t entry = 0x1040;
    bool interpreter = true;   // a PT_INTERP program header, else PT_LOAD
    bool has_mark_section = false;
    std::string mark;          // the content of ".onefile.stub"
};

// The file; a 32-bit or big-endian one is its identity and zeros.
std::vector<unsigned char> make_elf(const elf_shape& shape);

// The default shape with `change` made to it.
elf_shape shape_with(std::function<void(elf_shape&)> change);

// A bare Linux stub: an x86-64 program whose ".onefile.stub" holds the mark.
std::vector<unsigned char> make_linux_stub();

} // namespace test_support
