// What kind of program a file is, whichever executable format it has: the
// one place that looks at both (pe/program_kind for a Windows image,
// elf/linux_program for an ELF file), so that a refusal names a Linux
// program given for a Windows package, and a Windows one given for a
// Linux package, in the user's terms.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Nothing when `path` is an x64 console or GUI program; otherwise what the
// file is, as a phrase to follow "is" ("a text file", "a 32-bit (x86)
// Windows program", "an x64 DLL", "an x86-64 Linux program", ...). Throws
// pack_error when the file cannot be read.
std::optional<std::string> not_a_runnable_program(const std::filesystem::path& path);

// Nothing when `path` is an x86-64 or ARM64 Linux program or a script
// whose first line names its interpreter; otherwise what the file is (as
// elf_file_kind, or "a 64-bit (x64) Windows program", "a text file", ...).
std::optional<std::string> not_a_linux_program(const std::filesystem::path& path);

// Whether a file's first bytes are a script's ("#!"): such a program is
// run by the interpreter its first line names, on Linux.
bool starts_as_script(const unsigned char* start, size_t length);

// The interpreter a script's first line names ("/bin/sh" of "#! /bin/sh -e"),
// or nothing when the file is no script or its first line names none (or
// is longer than the kernel reads).
std::optional<std::string> script_interpreter(const std::filesystem::path& path);

} // namespace onefile
