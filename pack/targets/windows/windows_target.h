// The Windows x64 target: an executable made of the launcher stub with the
// package in its resources. It takes every program no other target takes,
// so that anything else is refused as a Windows program would be.
#pragma once

#include "pack/targets/target.h"

namespace onefile {

extern const package_target windows_target;

} // namespace onefile
