// Whether a file is a onefile Linux launcher stub: an x86-64 Linux program
// whose ELF section ".onefile.stub" holds exactly the stub mark
// (format/resource_ids.h, format/linux_package.h). A Linux package keeps
// the mark, so one is told by the package at its end and refused.
#pragma once

#include <filesystem>

namespace onefile {

// "launcher-linux": the stub's installed name.
extern const char* const linux_stub_file_name;

// Refuses (pack_error naming the file and saying what it is) anything but
// a bare onefile Linux launcher.
void check_linux_stub(const std::filesystem::path& stub);

} // namespace onefile
