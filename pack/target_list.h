// The package targets the packer knows, and the choice among them: from
// the program a request names, or from the first bytes of a package to
// read back. Adding a target is adding its room under targets/ and its
// line in target_list.cpp.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/targets/target.h"

#include <cstddef>
#include <vector>

namespace onefile {

// Every target, in the order --help shows their stubs.
const std::vector<const package_target*>& package_targets();

// The first target that takes a file starting with `start`, else the one
// that takes every other file (the Windows target).
const package_target& target_of_file(const unsigned char* start, size_t length);

// The target the request's program is for, read before the files are
// listed so that the listing already applies the target's names' rules; a
// program that cannot be found or read goes to the target that takes
// every other file, and is refused there as that target's program.
const package_target& target_for_program(const pack_request& request);

} // namespace onefile
