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

namespace {

std::string needed()
{
    return std::string("pass the ") + linux_stub_file_name + " that comes with onefile-pack (or leave --stub out)";
}

} // namespace

void check_linux_stub(const std::filesystem::path& stub)
{
    if (std::optional<std::string> what = not_a_linux_program(stub)) {
        throw pack_error("the stub " + quoted(stub) + " is " + *what + ", not a onefile Linux launcher: " + needed());
    }
    input_file file(stub);
    elf_image image = read_elf_image(file);
    const elf_section* mark = image.find_section(linux_stub_mark_section);
    if (mark == nullptr) {
        throw pack_error("the stub " + quoted(stub) + " is an x86-64 Linux program but not a onefile launcher (it " +
                         "has no section " + linux_stub_mark_section + " holding the stub mark): " + needed());
    }
    // The mark is short; a section of another size is read only as far as
    // a message needs.
    std::vector<unsigned char> text((size_t)std::min<uint64_t>(mark->size, 256));
    if (mark->offset > image.file_size || text.size() > image.file_size - mark->offset) {
        throw pack_error("the stub " + quoted(stub) + " is a damaged ELF file (its section " +
                         linux_stub_mark_section + " lies outside the file): " + needed());
    }
    file.read_at(mark->offset, text.data(), text.size());
    std::string found(text.begin(), text.end());
    if (found != stub_mark) {
        if (found.compare(0, std::strlen(stub_mark_prefix), stub_mark_prefix) == 0) {
            throw pack_error("the stub " + quoted(stub) + " is a onefile launcher of another version (its mark is '" +
                             found.substr(0, found.find('\0')) + "', this onefile-pack writes for '" + stub_mark +
                             "'): " + needed());
        }
        throw pack_error("the stub " + quoted(stub) + " is an x86-64 Linux program but not a onefile launcher (its " +
                         "section " + linux_stub_mark_section + " does not hold the stub mark): " + needed());
    }
    // A package keeps the mark; as a stub it would carry its own files
    // and settings into the new package, whose section the launcher would
    // never find behind the first one.
    if (image.find_section(linux_package_section) != nullptr) {
        throw pack_error("the stub " + quoted(stub) + " is an earlier package (it carries packed files in its " +
                         "section " + linux_package_section + "), not a bare launcher: " + needed());
    }
}

std::vector<stub_place> linux_stub_places()
{
#ifdef ONEFILE_LINUX_STUB_FOLDER
    return stub_places_of(linux_stub_file_name, ONEFILE_LINUX_STUB_FOLDER);
#else
    return stub_places_of(linux_stub_file_name, nullptr);
#endif
}

std::filesystem::path default_linux_stub()
{
    std::vector<stub_place> places = linux_stub_places();
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    throw pack_error("no Linux launcher stub found (looked for " + looked_at(places) + "): pass --stub " +
                     linux_stub_file_name);
}

std::vector<default_stub_kind> linux_default_stubs()
{
    return {{"Linux stub (for a Linux program)", linux_stub_file_name, linux_stub_places()}};
}

} // namespace onefile
