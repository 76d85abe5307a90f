// A Windows package read back for --list and --extract: the attached data
// in RT_RCDATA resource 27 of an x64 image, and the extra resources the
// packer may have added beside it.
#pragma once

#include "pack/targets/target.h"

#include <memory>

namespace onefile {

// Throws pack_error when `file` is no PE image or holds no packed files.
std::unique_ptr<opened_package> open_windows_package(std::unique_ptr<input_file> file);

} // namespace onefile
