// One packing run for a Linux program: the Linux stub's bytes, then the
// sections (the settings, and the file modes), their index and the
// attached data as the content of the ELF section ".onefile.package",
// which stripping tools keep, then the section headers that name it
// (format/linux_package.h, elf/elf_sections_writer.h). Shares the front
// part with the Windows run (front/); what only a Windows executable can
// hold (a splash, an icon, version information, the windowed launcher) is
// refused.
#pragma once

#include "pack/elf/linux_arch.h"
#include "pack/front/pack_request.h"
#include "pack/front/pack_run.h"
#include "pack/package/attached_data.h"
#include "pack/package/input_files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

// "Linux x86-64 package" or "Linux arm64 package": the target as the
// summary names it.
const char* linux_target_label(linux_arch arch);

struct linux_pack_job {
    // The processor the package runs on, which its stub is built for.
    linux_arch arch = linux_arch::x86_64;
    std::filesystem::path stub;
    std::filesystem::path output;
    std::vector<package_entry> entries;
    // Made after the files (section 35, only when there are any).
    std::vector<package_link> links;
    compression_settings compression;
    progress_callback progress;
    bool no_sweep = false;
    unpack_progress unpack_display = unpack_progress_auto;
    entry_request entry;
    std::optional<std::u16string> cache_folder_template;
};

// The option of `request` a Linux package cannot carry, with the reason,
// as the one-line refusal; nothing when there is none.
std::optional<std::string> windows_only_option(const pack_request& request);

// The file modes section: per entry, in the record stream's order, 1 when
// the source has any execute bit (the program always), else 0.
std::vector<unsigned char> file_modes(const std::vector<package_entry>& entries);

// The architecture of the package for `program`: an ELF program's own
// (--arch, when given, must name the same), a script's from --arch
// (x86-64 without it); throws pack_error for an --arch the program's
// header contradicts.
linux_arch linux_package_arch(const pack_request& request, const std::filesystem::path& program);

// The whole run for a request whose program is an ELF file or a script;
// throws pack_error as pack() does.
pack_result pack_linux(const pack_request& request, const pack_events& events);

// Compresses into a temporary file beside the output, then writes the
// package into another and renames it over the output (mode 0755).
pack_result run_linux_pack_job(const linux_pack_job& job);

} // namespace onefile
