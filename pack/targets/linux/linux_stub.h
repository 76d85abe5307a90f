// Whether a file is a onefile Linux launcher stub: an x86-64 Linux program
// whose ELF section ".onefile.stub" holds exactly the stub mark
// (format/resource_ids.h, format/linux_package.h). A Linux package keeps
// the mark, so one is told by its section ".onefile.package" and refused.
// Also
// where the stub is found when none is named.
#pragma once

#include "pack/front/stub_places.h"

#include <filesystem>
#include <vector>

namespace onefile {

// "launcher-linux": the stub's installed name.
extern const char* const linux_stub_file_name;

// Refuses (pack_error naming the file and saying what it is) anything but
// a bare onefile Linux launcher.
void check_linux_stub(const std::filesystem::path& stub);

// Where launcher-linux is looked for when the user names none: beside the
// packer, in ../share/onefile/, then in the Linux launcher's build folder
// (front/stub_places); the one found, or pack_error naming every place.
std::vector<stub_place> linux_stub_places();
std::filesystem::path default_linux_stub();

// As --help shows it.
std::vector<default_stub_kind> linux_default_stubs();

} // namespace onefile
