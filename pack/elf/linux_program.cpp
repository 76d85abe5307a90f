// Names an ELF file's class, machine and type; an image whose headers do
// not hold together is named as damaged.
#include "pack/elf/linux_program.h"

#include "pack/elf/elf_image.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

#include <cstdio>

namespace onefile {

// These exact phrases are what elf_file_kind returns for runnable programs, and linux_program_arch
// recognises the architecture by comparing against them, so a change here changes both at once.
const char* const runnable_linux_program = "an x86-64 Linux program";
const char* const runnable_arm64_linux_program = "an ARM64 Linux program";

namespace {

std::string machine_name(const elf_identity& identity)
{
    // Some machines are named by class as well, so that, for example, an ELFCLASS32 x86-64 image
    // is named "x32 (32-bit x86-64)".
    bool wide = identity.elf_class == elf_class_64;
    switch (identity.machine) {
    case elf_machine_386:
        return "32-bit (x86)";
    case elf_machine_x86_64:
        return wide ? "x86-64" : "x32 (32-bit x86-64)";
    case elf_machine_arm:
        return "32-bit ARM";
    case elf_machine_aarch64:
        return wide ? "ARM64" : "32-bit ARM64 (ILP32)";
    case 8:
        return wide ? "64-bit MIPS" : "32-bit MIPS";
    case 20:
        return "32-bit PowerPC";
    case 21:
        return "64-bit PowerPC";
    case 22:
        return "IBM Z";
    case 243:
        return wide ? "64-bit RISC-V" : "32-bit RISC-V";
    case 258:
        return "LoongArch";
    default:
        char text[48];
        // The text is copied into the returned std::string, so the local buffer need not outlive
        // the call; 48 bytes holds the longest case, "64-bit machine 65535".
        std::snprintf(text, sizeof text, "%s machine %u", wide ? "64-bit" : "32-bit", (unsigned)identity.machine);
        return text;
    }
}

std::string with_article(const std::string& phrase)
{
    char first = phrase.empty() ? ' ' : phrase[0];
    // The article depends only on the first character, so "x86-64 object file..." gets "an". An
    // empty phrase gets "a ".
    bool vowel = first == 'A' || first == 'E' || first == 'I' || first == 'O' || first == 'x' || first == 'a' ||
                 first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return (vowel ? "an " : "a ") + phrase;
}

} // namespace

bool is_elf_file(const std::filesystem::path& path)
{
    input_file file(path);
    unsigned char magic[4];
    // A file shorter than the four-byte magic is reported as not ELF rather than read.
    if (file.size() < sizeof magic) {
        return false;
    }
    file.read_at(0, magic, sizeof magic);
    return has_elf_magic(magic, sizeof magic);
}

std::string elf_file_kind(const std::filesystem::path& path)
{
    input_file file(path);
    unsigned char start[20] = {};
    // At most 20 bytes are read, and the rest of the buffer stays zeroed. A short file passes a
    // smaller `got`, and read_elf_identity then gives nothing. The magic check tells a cut-short
    // ELF file apart from a non-ELF one.
    size_t got = (size_t)(file.size() < sizeof start ? file.size() : sizeof start);
    file.read_at(0, start, got);
    std::optional<elf_identity> identity = read_elf_identity(start, got);
    if (!identity) {
        return has_elf_magic(start, got) ? "a damaged ELF file (its headers are cut short)" : "not an ELF file";
    }
    if (identity->elf_class != elf_class_32 && identity->elf_class != elf_class_64) {
        return "a damaged ELF file (its class is neither 32- nor 64-bit)";
    }
    std::string machine = machine_name(*identity);
    // A file that is not little-endian is named by its machine alone and is never a program.
    if (identity->data != elf_data_little) {
        return with_article("big-endian " + machine + " ELF file");
    }
    switch (identity->type) {
    case elf_type_relocatable:
        return with_article(machine + " object file, not a linked program");
    case elf_type_core:
        return with_article(machine + " core dump, not a program");
    case elf_type_executable:
    case elf_type_shared:
        break;
    default:
        return with_article(machine + " ELF file of type " + std::to_string(identity->type) + ", not a program");
    }
    // An executable is always a program. A shared object counts as one only when it is 64-bit and
    // its image shows an interpreter or an entry point. A 32-bit x86 shared object is therefore
    // named "a 32-bit (x86) Linux shared library, not a program".
    bool program = identity->type == elf_type_executable;
    if (identity->elf_class == elf_class_64) {
        elf_image image;
        try {
            // read_elf_image's pack_error for headers outside the file is turned into a
            // damaged-file phrase instead of escaping.
            image = read_elf_image(file);
        } catch (const pack_error&) {
            return with_article("damaged " + machine + " ELF file (its headers lie outside the file)");
        }
        // A position-independent program names its interpreter, or (linked
        // statically) has an entry point; a shared library has neither.
        program = program || image.has_interpreter || image.entry != 0;
    }
    if (!program) {
        return with_article(machine + " Linux shared library, not a program");
    }
    if (identity->elf_class == elf_class_64 && identity->machine == elf_machine_x86_64) {
        return runnable_linux_program;
    }
    if (identity->elf_class == elf_class_64 && identity->machine == elf_machine_aarch64) {
        return runnable_arm64_linux_program;
    }
    return with_article(machine + " Linux program");
}

std::optional<linux_arch> linux_program_arch(const std::filesystem::path& path)
{
    if (!is_elf_file(path)) {
        return std::nullopt;
    }
    std::string kind = elf_file_kind(path);
    // Only the two runnable phrases map to an architecture; every other phrase gives nothing.
    if (kind == runnable_linux_program) {
        return linux_arch::x86_64;
    }
    if (kind == runnable_arm64_linux_program) {
        return linux_arch::arm64;
    }
    return std::nullopt;
}

std::string linux_program_refusal_message(const std::filesystem::path& path, const std::string& what)
{
    // `what` is a phrase meant to follow "is", such as one from elf_file_kind.
    return "the program " + quoted(path) + " is " + what +
           ": the first file of a Linux package must be a 64-bit (x86-64 or ARM64) Linux program or a script " +
           "(#!)";
}

} // namespace onefile
