// A Linux package: the Linux stub, a static ELF executable, with the
// package in a section of its own (a Linux executable has no resources to
// hold it):
//
//   stub           the installed stub's bytes; it carries the stub mark
//                  (resource_ids.h) as the whole content of its ELF section
//                  ".onefile.stub". Only its file header changes: e_shoff
//                  and e_shnum name the new section headers
//   package        the content of the section ".onefile.package"
//                  (SHT_PROGBITS, flags 0: not loaded), after the stub's
//                  bytes, 8-aligned:
//     sections       one per setting the package has, ids ascending, each
//                    at most once:
//                      u32 id       the number the same content has as a
//                                   Windows resource (29 cache settings, 31
//                                   no sweep, 32 program entry), or 34, the
//                                   file modes, or 35, the symbolic links
//                                   (only when there are any:
//                                   linux_links.h), which only Linux
//                                   packages have
//                      u64 length
//                      length bytes, laid out as that resource's
//     index          "OFLNXPK1", then u64: the bytes of all the sections
//     attached data  exactly as a Windows package's resource 27
//                    (attached_data.h), its trailer the section's last
//                    9 bytes
//   names          the stub's section name table with ".onefile.package"
//                  added, the stub's name table section pointing at it
//   headers        the stub's section headers, 8-aligned, then the
//                  package's: e_shoff points here
//
// Stripping tools (strip, objcopy --strip-debug, install -s) keep a
// section that is neither debugging information nor symbols, but rewrite
// the file around it: the package is found by its section header
// (elf_sections.h), never at a fixed offset or from the file's end, and
// read from its own end (the trailer, the index before the attached data,
// the sections before the index).
//
// The file modes (section 34): one byte per record of the stream, in the
// stream's order, so its length is the record count. Bit 0 set: the file
// is made executable (0700); clear: 0600. The other bits are 0. The program
// (the first record) is always made executable. The record stream itself
// is the Windows packages', byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    linux_section_header_size = 12,
    linux_index_size = 16,
    file_modes_section_id = 34,
    symbolic_links_section_id = 35,
    file_mode_executable = 1,
};

inline constexpr char linux_index_magic[8] = {'O', 'F', 'L', 'N', 'X', 'P', 'K', '1'};
inline constexpr char linux_stub_mark_section[] = ".onefile.stub";
inline constexpr char linux_package_section[] = ".onefile.package";

void make_linux_section_header(unsigned char header[linux_section_header_size], uint32_t id, uint64_t length);
void make_linux_index(unsigned char index[linux_index_size], uint64_t sections_length);

// Reads the index that ends just before the attached data (which starts
// at attached_start in the package section): true, with *sections_start
// the offset of the first section, when it is well formed and its sections
// fit before it.
bool read_linux_index(const unsigned char index[linux_index_size], uint64_t attached_start,
                      uint64_t* sections_start);

// Walks the sections (length bytes from data) in order.
struct linux_section_cursor {
    const unsigned char* at;
    const unsigned char* end;
    uint32_t last_id;
    bool started;
};

void begin_linux_sections(linux_section_cursor* cursor, const unsigned char* data, uint64_t length);

enum linux_section_step {
    linux_section_found,
    linux_sections_finished,
    // A header or content past the end, or ids not ascending: not read on.
    linux_sections_damaged,
};

linux_section_step next_linux_section(linux_section_cursor* cursor, uint32_t* id, const unsigned char** content,
                                      uint64_t* length);

} // namespace onefile
