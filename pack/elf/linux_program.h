// What kind of ELF file a would-be program or stub is, in the user's terms:
// a Linux package runs an x86-64 or an ARM64 Linux program (ELF64,
// little-endian, an executable or a position-independent one), and
// anything else is named
// ("a 32-bit (x86) Linux program", "an ARM64 Linux program", "a Linux
// shared library", ...) so that a refusal says what the file is.
#pragma once

#include "pack/elf/linux_arch.h"

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Whether the file starts with the ELF magic; false for a file too short
// to tell. Throws pack_error when it cannot be read.
bool is_elf_file(const std::filesystem::path& path);

// What an ELF file is, as a phrase to follow "is": "an x86-64 Linux
// program" for one a Linux package can run, else what it is instead.
std::string elf_file_kind(const std::filesystem::path& path);

// The phrases elf_file_kind gives the ELF files a Linux package can run:
// "an x86-64 Linux program", "an ARM64 Linux program".
extern const char* const runnable_linux_program;
extern const char* const runnable_arm64_linux_program;

// The architecture of an ELF file a Linux package can run; nothing for
// any other file (a script included). Throws pack_error when it cannot be
// read.
std::optional<linux_arch> linux_program_arch(const std::filesystem::path& path);

// The refusal for the program of a Linux package, naming the file and what
// it is.
std::string linux_program_refusal_message(const std::filesystem::path& path, const std::string& what);

} // namespace onefile
