// Sends a file to the reader of its format: ELF files to elf/, anything
// else to pe/.
#include "pack/front/program_kind.h"

#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/pe/program_kind.h"
#include "pack/support/file_io.h"

#include <algorithm>
#include <vector>

namespace onefile {

// Reads four bytes only when the file holds that many, and hands a shorter file or one without the
// ELF magic to the Windows reader. An ELF file is always refused here with its elf_file_kind
// phrase, because a Linux program does not fit a Windows package.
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

namespace {

// Bytes of a script's first line that Linux reads (BINPRM_BUF_SIZE): an
// interpreter named past them is not found.
constexpr size_t script_line_limit = 256;

} // namespace

bool starts_as_script(const unsigned char* start, size_t length)
{
    return length >= 2 && start[0] == '#' && start[1] == '!';
}

std::optional<std::string> script_interpreter(const std::filesystem::path& path)
{
    input_file file(path);
    // The read is capped at script_line_limit: a 1000-byte script reads 256 bytes, and a 10-byte
    // file reads 10.
    std::vector<unsigned char> line(std::min<uint64_t>(file.size(), script_line_limit));
    file.read_at(0, line.data(), line.size());
    if (!starts_as_script(line.data(), line.size())) {
        return std::nullopt;
    }
    auto end = std::find(line.begin(), line.end(), '\n');
    // A missing newline is accepted only when the read reached the end of the file, as with a
    // one-line script that has no final newline. Otherwise the line runs past what the kernel
    // reads, and the interpreter's name may be cut short.
    if (end == line.end() && file.size() > line.size()) {
        return std::nullopt;
    }
    auto is_blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
    // Skips the blanks after "#!". For "#! /bin/sh -e\n", first lands on '/' and last on the blank
    // before "-e", which gives "/bin/sh". A line of blanks only gives first == last.
    auto first = std::find_if_not(line.begin() + 2, end, is_blank);
    auto last = std::find_if(first, end, is_blank);
    if (first == last) {
        return std::nullopt;
    }
    return std::string(first, last);
}

std::optional<std::string> not_a_linux_program(const std::filesystem::path& path)
{
    {
        input_file file(path);
        unsigned char start[2] = {};
        if (file.size() >= sizeof start) {
            file.read_at(0, start, sizeof start);
        }
        // The length is 0 when the file holds fewer than two bytes, so the zero-filled buffer is
        // never taken for "#!". The enclosing block ends this input_file's lifetime before the
        // calls below open the path again.
        if (starts_as_script(start, file.size() >= sizeof start ? sizeof start : 0)) {
            if (script_interpreter(path)) {
                return std::nullopt;
            }
            return std::string("a script whose first line names no interpreter (or is longer than ") +
                   std::to_string(script_line_limit) + " bytes)";
        }
    }
    // A non-ELF file is described by the Windows reader. When that reader finds an x64 Windows
    // program it returns nothing, so the phrase for that case is supplied here.
    if (!is_elf_file(path)) {
        std::optional<std::string> what = not_a_runnable_program(path);
        return what ? *what : "a 64-bit (x64) Windows program";
    }
    std::string kind = elf_file_kind(path);
    // Only these two ELF kinds pass. Any other kind phrase becomes the refusal itself.
    if (kind == runnable_linux_program || kind == runnable_arm64_linux_program) {
        return std::nullopt;
    }
    return kind;
}

} // namespace onefile
