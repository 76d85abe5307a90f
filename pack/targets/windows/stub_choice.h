// Which launcher stub a package is built on, and why: the one named with
// --stub; else the one --windowed or --console asks for; else the one that
// matches the program, the windowed stub for a GUI-subsystem program (no
// console window opens behind it) and the console stub for a console one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

struct pack_request;

struct stub_choice {
    std::filesystem::path path;
    // For the summary: "console stub, as the program is a console program"
    // and the like; "the stub given with --stub" for a named one.
    std::string reason;
};

// The PE Subsystem field of the executable whose first bytes are
// `headers` (the DOS header, its stub and the PE headers), or nothing when
// they are not those of a PE32+ image.
std::optional<uint16_t> subsystem_in_headers(const unsigned char* headers, size_t length);

// The subsystem of the program file at `path` (already known to be an x64
// console or GUI program).
uint16_t program_subsystem(const std::filesystem::path& path);

// The stub for `request`, whose program is `program` (--windowed wins
// over --console; the command line takes only one); throws pack_error when
// the default stub is not found.
stub_choice choose_stub(const pack_request& request, const std::filesystem::path& program);

// How --list says which stub a package has and why, from the stub's
// subsystem and, when its first bytes could be read, the program's.
std::string describe_stub_choice(uint16_t launcher_subsystem, std::optional<uint16_t> program_subsystem);

} // namespace onefile
