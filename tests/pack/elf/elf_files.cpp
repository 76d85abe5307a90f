// Writes the ELF files of elf_files.h, laid out as a linker does: header,
// program header, section contents, section headers last.
#include "elf/elf_files.h"

#include "format/little_endian.h"
#include "format/resource_ids.h"

namespace test_support {

// Only a 64-bit little-endian shape gets the full layout. Any other class or byte order gets just
// the identity, type and machine, followed by zeros up to 256 bytes. In that short form, a
// big-endian file has its type and machine written high byte first.
std::vector<unsigned char> make_elf(const elf_shape& shape)
{
    std::vector<unsigned char> file(64, 0);
    file[0] = 0x7f;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = shape.elf_class;
    file[5] = shape.data;
    file[6] = 1;  // EV_CURRENT
    if (shape.elf_class != 2 || shape.data != 1) {
        if (shape.data == 2) {
            file[16] = (unsigned char)(shape.type >> 8);
            file[17] = (unsigned char)shape.type;
            file[18] = (unsigned char)(shape.machine >> 8);
            file[19] = (unsigned char)shape.machine;
        } else {
            onefile::put_u16(&file[16], shape.type);
            onefile::put_u16(&file[18], shape.machine);
        }
        file.resize(256, 0);
        return file;
    }
    onefile::put_u16(&file[16], shape.type);
    onefile::put_u16(&file[18], shape.machine);
    // In order these are e_version 1, e_entry, e_phoff 64, e_ehsize 64, e_phentsize 56 and e_phnum
    // 1. The single program header sits right after the 64-byte file header.
    onefile::put_u32(&file[20], 1);
    onefile::put_u64(&file[24], shape.entry);
    onefile::put_u64(&file[32], 64);  // e_phoff
    onefile::put_u16(&file[52], 64);
    onefile::put_u16(&file[54], 56);
    onefile::put_u16(&file[56], 1);
    std::vector<unsigned char> program(56, 0);
    // 3 is PT_INTERP and 1 is PT_LOAD; the rest of the program header stays zero, so nothing else
    // about it is meaningful.
    onefile::put_u32(&program[0], shape.interpreter ? 3 : 1);
    file.insert(file.end(), program.begin(), program.end());

    // Section names, then the mark, then the headers: null, [mark], names.
    std::string names = std::string("\0.shstrtab\0", 11) + (shape.has_mark_section ? ".onefile.stub" : "") + '\0';
    // Name 0 is the empty string and ".shstrtab" starts at 1. When present, ".onefile.stub" starts
    // at 11. These offsets are the sh_name values put into the headers below.
    uint64_t names_offset = file.size();
    file.insert(file.end(), names.begin(), names.end());
    uint64_t mark_offset = file.size();
    file.insert(file.end(), shape.mark.begin(), shape.mark.end());
    // Pads the mark so the section headers begin at a multiple of 8.
    while (file.size() % 8) {
        file.push_back(0);
    }
    uint64_t headers_offset = file.size();
    uint16_t count = shape.has_mark_section ? 3 : 2;
    std::vector<unsigned char> headers(64 * count, 0);
    // Header 0 stays the all-zero null section and the name table is always the last header. The
    // mark's header, if any, is index 1. With a mark, count is 3 and the name table is index 2.
    unsigned char* names_header = &headers[64 * (count - 1)];
    onefile::put_u32(names_header, 1);
    onefile::put_u32(names_header + 4, 3);  // SHT_STRTAB
    onefile::put_u64(names_header + 24, names_offset);
    onefile::put_u64(names_header + 32, names.size());
    if (shape.has_mark_section) {
        unsigned char* mark_header = &headers[64];
        onefile::put_u32(mark_header, 11);
        onefile::put_u32(mark_header + 4, 1);  // SHT_PROGBITS
        onefile::put_u64(mark_header + 24, mark_offset);
        onefile::put_u64(mark_header + 32, shape.mark.size());
    }
    file.insert(file.end(), headers.begin(), headers.end());
    // e_shoff, e_shentsize, e_shnum and e_shstrndx are written only now, once the headers' offset
    // is known.
    onefile::put_u64(&file[40], headers_offset);
    onefile::put_u16(&file[58], 64);
    onefile::put_u16(&file[60], count);
    onefile::put_u16(&file[62], (uint16_t)(count - 1));
    return file;
}

std::vector<unsigned char> make_linux_stub()
{
    elf_shape shape;
    shape.type = 2;
    shape.interpreter = false;
    shape.has_mark_section = true;
    shape.mark = onefile::linux_stub_mark;
    return make_elf(shape);
}

// Lets a test case state a shape in one expression: the defaults, with only the fields it cares
// about changed.
elf_shape shape_with(std::function<void(elf_shape&)> change)
{
    elf_shape shape;
    change(shape);
    return shape;
}

} // namespace test_support
