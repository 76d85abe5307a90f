// The package's application manifest (RT_MANIFEST 1). Windows reads the
// execution level from the executable it starts, which is the launcher, and
// a child started by CreateProcess never elevates: a program that needs
// administrator rights could not start from an asInvoker package. So the
// package asks for the level the program's manifest asks for, in the
// stub's manifest otherwise kept as it is; or, with --manifest, carries
// the manifest given, once it holds what the launcher needs.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/targets/windows/pack_job.h"

#include <string>
#include <vector>

namespace onefile {

// Appends the manifest to `job.resources` when the package needs one other
// than the stub's (nothing otherwise, so the stub's bytes stay as they
// are). Throws pack_error for a --manifest refused; returns warnings (a
// program manifest that cannot be read, uiAccess asked for).
std::vector<std::string> add_package_manifest(const pack_request& request, pack_job& job);

} // namespace onefile
