// libFuzzer target: a named section found through an ELF file's section
// headers, as the Linux stub finds its package in its own file. Whatever
// the bytes, every read the finder asks for lies inside them, and a section
// it finds does too; the same bytes give the same answer again.
#include "format/elf_sections.h"
#include "format/linux_package.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_check.h"

namespace {

struct input {
    const uint8_t* data;
    size_t size;
};

bool read_input(void* context, uint64_t offset, unsigned char* into, size_t length)
{
    const input* in = static_cast<const input*>(context);
    CHECK(offset <= in->size && length <= in->size - offset);
    memcpy(into, in->data + offset, length);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in = {data, size};
    onefile::elf_file_reader reader = {read_input, &in, size};
    const char* names[] = {onefile::linux_package_section, onefile::linux_stub_mark_section};
    for (const char* name : names) {
        uint64_t offset = 0;
        uint64_t length = 0;
        onefile::elf_section_search found = onefile::find_elf_section(&reader, name, &offset, &length);
        if (found == onefile::elf_section_found) {
            CHECK(offset <= size && length <= size - offset);
        }
        uint64_t again_offset = 0;
        uint64_t again_length = 0;
        CHECK(onefile::find_elf_section(&reader, name, &again_offset, &again_length) == found);
        CHECK(found != onefile::elf_section_found || (again_offset == offset && again_length == length));
    }
    return 0;
}
