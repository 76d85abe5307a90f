// Whether a file is a onefile Linux launcher stub: an x86-64 or ARM64
// Linux program whose ELF section ".onefile.stub" holds exactly the stub
// mark (format/resource_ids.h, format/linux_package.h), built for the
// architecture of the package being made. A Linux package keeps the mark,
// so one is told by its section ".onefile.package" and refused. Also where
// each architecture's stub is found when none is named.
#pragma once

#include "pack/elf/linux_arch.h"
#include "pack/front/stub_places.h"

#include <filesystem>
#include <vector>

namespace onefile {

// "launcher-linux" and "launcher-linux-arm64": the stubs' installed names.
extern const char* const linux_stub_file_name;
extern const char* const linux_arm64_stub_file_name;
const char* linux_stub_name(linux_arch arch);

// Refuses (pack_error naming the file and saying what it is) anything but
// a bare onefile Linux launcher for `arch`; a launcher for the other
// architecture is refused in one line that says which it is.
void check_linux_stub(const std::filesystem::path& stub, linux_arch arch);

// Where an architecture's stub is looked for when the user names none:
// beside the packer, in ../share/onefile/, then in that launcher's build
// folder (front/stub_places); the one found, or pack_error naming every
// place.
std::vector<stub_place> linux_stub_places(linux_arch arch);
std::filesystem::path default_linux_stub(linux_arch arch);

// As --help shows it.
std::vector<default_stub_kind> linux_default_stubs();

} // namespace onefile
