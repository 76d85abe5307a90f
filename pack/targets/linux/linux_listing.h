// A Linux package read back for --list and --extract: the launcher's ELF
// image with the package in its section (package/linux_package_reader),
// whose sections hold its settings and the file modes.
#pragma once

#include "pack/targets/target.h"

#include <memory>

namespace onefile {

// Throws pack_error when `file` holds no appended package, or one without
// file modes.
std::unique_ptr<opened_package> open_linux_package(std::unique_ptr<input_file> file);

} // namespace onefile
