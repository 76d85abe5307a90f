// What kind of Windows file a would-be program or stub is, read from its
// first headers only: the launcher can start, and the packer can build on,
// a PE32+ x64 executable image (not a DLL) of the console or GUI
// subsystem. Anything else is named in the user's terms (a text file, a
// DLL, a 32-bit or ARM64 program, ...) so that a refusal says what the file
// is; an ELF file is named by front/program_kind, which looks at both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Nothing when `path` is an x64 console or GUI program; otherwise what the
// file is, as a phrase to follow "is" ("a text file", "a 32-bit (x86)
// Windows program", "an x64 DLL", ...), an ELF file being "not an
// executable". Throws pack_error when the file cannot be read.
std::optional<std::string> not_an_x64_windows_program(const std::filesystem::path& path);

// The refusal for the program of a package, naming the file and what it is.
std::string program_refusal_message(const std::filesystem::path& path, const std::string& what);

} // namespace onefile
