// libFuzzer target: the packer's ELF headers, as it reads them from any
// program a user packs and from a stub it is given. Whatever the bytes,
// reading ends in a result or a pack_error (never another exception, never
// memory out of proportion to the input); a section name holds no 0 byte
// and no more than 256 bytes; and the file is named in one line.
#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/support/errors.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "tests/format/fuzz/fuzz_check.h"

using namespace onefile;

namespace {

// The input as a file the reader opens by name: an in-memory file,
// rewritten for each input.
const std::string& input_path(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("elf_headers_input", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
    CHECK(size == 0 || pwrite(fd, data, size, 0) == (ssize_t)size);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = input_path(data, size);
    std::string kind = elf_file_kind(path);
    CHECK(!kind.empty() && kind.find('\n') == std::string::npos);
    try {
        input_file file(path);
        elf_image image = read_elf_image(file);
        CHECK(image.file_size == size && image.sections.size() <= 65536);
        for (const elf_section& section : image.sections) {
            CHECK(section.name.size() <= 256 && section.name.find('\0') == std::string::npos);
        }
    } catch (const pack_error&) {
    }
    return 0;
}
