// The Windows target's entry in the target list, made of its room's parts.
#include "pack/targets/windows/windows_target.h"

#include "pack/targets/windows/windows_listing.h"
#include "pack/targets/windows/windows_packager.h"
#include "pack/targets/windows/windows_stubs.h"

namespace onefile {

const package_target windows_target = {
    nullptr,
    pack_windows,
    open_windows_package,
    windows_default_stubs,
    false,
};

} // namespace onefile
