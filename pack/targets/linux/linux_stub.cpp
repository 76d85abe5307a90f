// Whether a file is a onefile Linux launcher stub, read from its ELF
// section headers and its end; where the stub is found.
#include "pack/targets/linux/linux_stub.h"

#include "format/linux_package.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/front/program_kind.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace onefile {

const char* const linux_stub_file_name = "launcher-linux";
const char* const linux_arm64_stub_file_name = "launcher-linux-arm64";

const char* linux_stub_name(linux_arch arch)
{
    return arch == linux_arch::arm64 ? linux_arm64_stub_file_name : linux_stub_file_name;
}

void check_linux_stub(const std::filesystem::path& stub, linux_arch arch)
{
    const std::string needed =
        std::string("pass the ") + linux_stub_name(arch) + " that comes with onefile-pack (or leave --stub out)";
    if (std::optional<std::string> what = not_a_linux_program(stub)) {
        throw pack_error("the stub " + quoted(stub) + " is " + *what + ", not a onefile Linux launcher: " + needed);
    }
    input_file file(stub);
    elf_image image = read_elf_image(file);
    // "an x86-64 Linux program" or "an ARM64 Linux program".
    const std::string kind = elf_file_kind(stub);
    const elf_section* mark = image.find_section(linux_stub_mark_section);
    if (mark == nullptr) {
        throw pack_error("the stub " + quoted(stub) + " is " + kind + " but not a onefile launcher (it " +
                         "has no section " + linux_stub_mark_section + " holding the stub mark): " + needed);
    }
    // The mark is short; a section of another size is read only as far as
    // a message needs.
    std::vector<unsigned char> text((size_t)std::min<uint64_t>(mark->size, 256));
    if (mark->offset > image.file_size || text.size() > image.file_size - mark->offset) {
        throw pack_error("the stub " + quoted(stub) + " is a damaged ELF file (its section " +
                         linux_stub_mark_section + " lies outside the file): " + needed);
    }
    file.read_at(mark->offset, text.data(), text.size());
    std::string found(text.begin(), text.end());
    if (found != linux_stub_mark) {
        if (found.compare(0, std::strlen(stub_mark_prefix), stub_mark_prefix) == 0) {
            throw pack_error("the stub " + quoted(stub) + " is a onefile launcher of another version (its mark is '" +
                             found.substr(0, found.find('\0')) + "', this onefile-pack writes for '" + linux_stub_mark +
                             "'): " + needed);
        }
        throw pack_error("the stub " + quoted(stub) + " is " + kind + " but not a onefile launcher (its " +
                         "section " + linux_stub_mark_section + " does not hold the stub mark): " + needed);
    }
    // A package keeps the mark; as a stub it would carry its own files
    // and settings into the new package, whose section the launcher would
    // never find behind the first one.
    if (image.find_section(linux_package_section) != nullptr) {
        throw pack_error("the stub " + quoted(stub) + " is an earlier package (it carries packed files in its " +
                         "section " + linux_package_section + "), not a bare launcher: " + needed);
    }
    // A launcher for the other processor would unpack nothing where the
    // program can run.
    std::optional<linux_arch> stub_arch = linux_arch_of_machine(image.identity.machine);
    if (stub_arch && *stub_arch != arch) {
        throw pack_error("the stub " + quoted(stub) + " is the onefile Linux launcher for " +
                         linux_arch_name(*stub_arch) + ", but the package is for " + linux_arch_name(arch) + ": " +
                         needed);
    }
}

std::vector<stub_place> linux_stub_places(linux_arch arch)
{
    const char* build_folder = nullptr;
#ifdef ONEFILE_LINUX_STUB_FOLDER
    if (arch == linux_arch::x86_64) {
        build_folder = ONEFILE_LINUX_STUB_FOLDER;
    }
#endif
#ifdef ONEFILE_LINUX_ARM64_STUB_FOLDER
    if (arch == linux_arch::arm64) {
        build_folder = ONEFILE_LINUX_ARM64_STUB_FOLDER;
    }
#endif
    return stub_places_of(linux_stub_name(arch), build_folder);
}

std::filesystem::path default_linux_stub(linux_arch arch)
{
    std::vector<stub_place> places = linux_stub_places(arch);
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    // The x86-64 wording is the one the packer always had.
    std::string which = arch == linux_arch::arm64 ? "Linux arm64" : "Linux";
    throw pack_error("no " + which + " launcher stub found (looked for " + looked_at(places) + "): pass --stub " +
                     linux_stub_name(arch));
}

std::vector<default_stub_kind> linux_default_stubs()
{
    return {{"Linux stub (for a Linux program)", linux_stub_file_name, linux_stub_places(linux_arch::x86_64)},
            {"Linux arm64 stub (for an ARM64 Linux program, or --arch arm64)", linux_arm64_stub_file_name,
             linux_stub_places(linux_arch::arm64)}};
}

} // namespace onefile
