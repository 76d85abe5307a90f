// Sends a file to the reader of its format: ELF files to elf/, anything
// else to pe/.
#include "pack/front/program_kind.h"

#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/pe/program_kind.h"
#include "pack/support/file_io.h"

#include <vector>

namespace onefile {

std::optional<std::string> not_a_runnable_program(const std::filesystem::path& path)
{
    input_file file(path);
    unsigned char start[4];
    if (file.size() >= sizeof start) {
        file.read_at(0, start, sizeof start);
        if (has_elf_magic(start, sizeof start)) {
            return elf_file_kind(path);
        }
    }
    return not_an_x64_windows_program(path);
}

std::optional<std::string> not_a_linux_program(const std::filesystem::path& path)
{
    if (!is_elf_file(path)) {
        std::optional<std::string> what = not_a_runnable_program(path);
        return what ? *what : "a 64-bit (x64) Windows program";
    }
    std::string kind = elf_file_kind(path);
    if (kind == runnable_linux_program) {
        return std::nullopt;
    }
    return kind;
}

} // namespace onefile
