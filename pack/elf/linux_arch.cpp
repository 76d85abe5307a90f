// The two architectures' names and ELF machines.
#include "pack/elf/linux_arch.h"

#include "pack/elf/elf_image.h"

namespace onefile {

// Any value other than arm64 is named "x86-64", so each member maps to one of the two names that
// linux_arch_named accepts back.
const char* linux_arch_name(linux_arch arch)
{
    return arch == linux_arch::arm64 ? "arm64" : "x86-64";
}

// The match is exact and case-sensitive: "x86_64", "amd64" or "ARM64" give nothing.
std::optional<linux_arch> linux_arch_named(const std::string& name)
{
    if (name == "x86-64") {
        return linux_arch::x86_64;
    }
    if (name == "arm64") {
        return linux_arch::arm64;
    }
    return std::nullopt;
}

std::optional<linux_arch> linux_arch_of_machine(uint16_t machine)
{
    switch (machine) {
    case elf_machine_x86_64:
        return linux_arch::x86_64;
    case elf_machine_aarch64:
        return linux_arch::arm64;
    default:
        return std::nullopt;
    }
}

} // namespace onefile
