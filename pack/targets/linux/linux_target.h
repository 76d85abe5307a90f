// The Linux x86-64 target: the Linux stub's bytes unchanged with the
// package appended. It takes the programs that are ELF files.
#pragma once

#include "pack/targets/target.h"

namespace onefile {

extern const package_target linux_target;

} // namespace onefile
