// onefile-pe: lists and edits the resources of a 64-bit Windows executable
// with the packer's own resource writer. The end-to-end tests use it to
// craft packages with missing, damaged or replaced resources.
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/pe_resource_editor.h"
#include "pack/pe/resource_set.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace onefile;

namespace {

// Printed by --help. The exit statuses it lists match main's handlers: 2 for usage_error, 1 for
// pack_error.
const char usage_text[] =
    "usage: onefile-pe list EXE\n"
    "       onefile-pe set IN OUT TYPE ID FILE [TYPE ID FILE ...]\n"
    "       onefile-pe remove IN OUT TYPE ID [TYPE ID ...]\n"
    "       onefile-pe --version\n"
    "\n"
    "list    prints one line per resource: type, id, language, size in bytes\n"
    "set     writes OUT as IN with FILE's bytes as resource TYPE/ID (language 0),\n"
    "        replacing every language of an existing TYPE/ID; an empty FILE\n"
    "        gives an empty resource\n"
    "remove  writes OUT as IN without resource TYPE/ID\n"
    "TYPE and ID are integers (TYPE 10 is RT_RCDATA, 24 RT_MANIFEST).\n"
    "OUT may be IN. Exit status: 0 done, 1 bad input, 2 usage.\n";

// strtoul with base 0 accepts decimal, 0x hex and leading-0 octal, so "24", "0x18" and "030" all
// give 24. `what` names the argument in the error.
uint16_t parse_number(const std::string& what, const std::string& text)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // The empty test is needed because strtoul on "" leaves end at the terminator and returns 0,
    // which would otherwise pass as 0. A trailing character such as "24x" stops end at 'x' and is
    // refused. The '-' test catches "-0", which strtoul reads as 0.
    if (text.empty() || *end != '\0' || value > 0xFFFF || text[0] == '-') {
        throw usage_error{what + " must be a number from 0 to 65535, not '" + text + "'"};
    }
    return (uint16_t)value;
}

// Reads the headers, then the resource set, and prints the items in the set's order. A read
// failure propagates to main.
int list(const fs::path& path)
{
    input_file file(path);
    pe_image image = read_pe_image(file);
    resource_set set = read_resources(file, image);
    for (const resource& r : set.items) {
        std::printf("%s %s %s %llu\n", r.type.text().c_str(), r.name.text().c_str(), r.language.text().c_str(),
                    (unsigned long long)r.data.size);
    }
    return 0;
}

int edit(const std::vector<std::string>& args, bool set)
{
    // These are the arguments per entry after IN OUT: TYPE ID FILE for set, TYPE ID for remove.
    size_t group = set ? 3 : 2;
    // Here args excludes the command word. At least one whole group is required, with no partial
    // one left over: "remove in out 10 1 24 1" gives (6-2)%2 == 0, but "set in out 10 1" has too
    // few.
    if (args.size() < 2 + group || (args.size() - 2) % group != 0) {
        throw usage_error{set ? "set takes IN OUT, then TYPE ID FILE one or more times"
                              : "remove takes IN OUT, then TYPE ID one or more times"};
    }
    // Each group edits the in-memory resources in argument order. OUT is written only after every
    // group succeeds, so a failing group throws before anything is written.
    pe_resource_editor editor(fs::u8path(args[0]));
    for (size_t i = 2; i < args.size(); i += group) {
        resource_key type = parse_number("TYPE", args[i]);
        resource_key id = parse_number("ID", args[i + 1]);
        if (set) {
            resource item;
            item.type = type;
            item.name = id;
            item.language = resource_key(0);
            // The limit keeps the file's size within the 32-bit size field of a PE resource data
            // entry.
            item.data = resource_bytes::of(read_whole_file(fs::u8path(args[i + 2]), 0xFFFFFFFFu));
            editor.resources().put(std::move(item));
        } else if (editor.resources().remove(type, id) == 0) {
            throw pack_error(quoted(fs::u8path(args[0])) + " has no resource " + type.text() + "/" + id.text());
        }
    }
    editor.write(fs::u8path(args[1]));
    return 0;
}

// The first argument picks the command, and the remaining ones go to it. --help and --version
// count only in that first position.
int run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        throw usage_error{"no command: list, set or remove"};
    }
    const std::string& command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("onefile-pe %s\n", ONEFILE_PACK_VERSION);
        return 0;
    }
    if (command == "list") {
        if (rest.size() != 1) {
            throw usage_error{"list takes one file, EXE"};
        }
        return list(fs::u8path(rest[0]));
    }
    if (command == "set" || command == "remove") {
        return edit(rest, command == "set");
    }
    throw usage_error{"unknown command '" + command + "': list, set or remove"};
}

} // namespace

// Only usage_error (exit 2) and pack_error (exit 1) are caught here; any other exception leaves
// main uncaught. The arguments come straight from the narrow argv, without the program name.
int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const usage_error& error) {
        std::fprintf(stderr, "onefile-pe: %s (see 'onefile-pe --help')\n", error.message.c_str());
        return 2;
    } catch (const pack_error& error) {
        std::fprintf(stderr, "onefile-pe: %s\n", error.what());
        return 1;
    }
}
