// The processors a Linux package runs on: x86-64 and arm64 (aarch64). The
// architecture is a property of the Linux target, not a target of its own:
// it picks the stub and names the package, and nothing else of the package
// differs. Named here as --arch, the summary and --list spell it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace onefile {

enum class linux_arch { x86_64, arm64 };

// "x86-64" or "arm64".
const char* linux_arch_name(linux_arch arch);

// The architecture --arch names ("x86-64" or "arm64"), or nothing.
std::optional<linux_arch> linux_arch_named(const std::string& name);

// The architecture of an ELF file's machine (e_machine of a 64-bit
// image), or nothing for any other machine.
std::optional<linux_arch> linux_arch_of_machine(uint16_t machine);

} // namespace onefile
