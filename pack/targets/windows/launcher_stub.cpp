#include "pack/targets/windows/launcher_stub.h"

#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/pe/pe_image.h"
#include "pack/front/program_kind.h"
#include "pack/pe/resource_set.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace onefile {

namespace {

// The launcher's message for a package without attached data: every
// launcher built before the stub mark carries this text, and no other
// program has reason to.
const char launcher_text[] = "Error, couldn't find attached data header.";
// The text lies in the launcher's code and data, which come before its
// resources (a package's files included).
const uint64_t text_search_limit = 8u << 20;

std::string needed()
{
    return "pass the launcher.exe that comes with onefile-pack (or leave --stub out)";
}

} // namespace

std::optional<std::string> check_launcher_stub(const std::filesystem::path& stub)
{
    if (std::optional<std::string> what = not_a_runnable_program(stub)) {
        throw pack_error("the stub " + quoted(stub) + " is " + *what + ", not a onefile launcher: " + needed());
    }
    input_file file(stub);
    pe_image image = read_pe_image(file);
    resource_set resources = read_resources(file, image, {rt_rcdata});
    // A package keeps the launcher's mark; as a stub it would carry its own
    // files' resource, splash, icon and version into the new package
    // wherever this run does not replace them. A signed one is left to the
    // resource editor's refusal, which says to pack the unsigned launcher.
    bool is_signed = image.directory_rva(pe_directory_certificate) != 0 ||
                     image.directory_size(pe_directory_certificate) != 0;
    bool packed = resources.find(rt_rcdata, attached_data_resource_id) != nullptr && !is_signed;
    std::string earlier_package = "the stub " + quoted(stub) + " is an earlier package (it carries packed files, " +
                                  "resource 10/27), not a bare launcher: " + needed();
    if (const resource* mark = resources.find(rt_rcdata, stub_mark_resource_id)) {
        std::vector<unsigned char> text((size_t)std::min<uint64_t>(mark->data.size, 256));
        file.read_at(mark->data.offset, text.data(), text.size());
        std::string found(text.begin(), text.end());
        if (found == stub_mark) {
            if (packed) {
                throw pack_error(earlier_package);
            }
            return std::nullopt;
        }
        if (found.compare(0, std::strlen(stub_mark_prefix), stub_mark_prefix) == 0) {
            throw pack_error("the stub " + quoted(stub) + " is a onefile launcher of another version (its mark is '" +
                             found + "', this onefile-pack writes for '" + stub_mark + "'): " + needed());
        }
    }
    std::vector<unsigned char> bytes((size_t)std::min<uint64_t>(image.file_size, text_search_limit));
    file.read_at(0, bytes.data(), bytes.size());
    const char* begin = (const char*)bytes.data();
    if (std::search(begin, begin + bytes.size(), launcher_text, launcher_text + std::strlen(launcher_text)) !=
        begin + bytes.size()) {
        if (packed) {
            throw pack_error(earlier_package);
        }
        return "the stub " + quoted(stub) +
               " is a onefile launcher built before launchers carried the stub mark; packing with it";
    }
    throw pack_error("the stub " + quoted(stub) + " is an x64 Windows program but not a onefile launcher (it has no " +
                     "stub mark, resource 10/30): " + needed());
}

} // namespace onefile
