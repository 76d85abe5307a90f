// The Linux target's entry in the target list, made of its room's parts.
#include "pack/targets/linux/linux_target.h"

#include "pack/elf/elf_image.h"
#include "pack/targets/linux/linux_listing.h"
#include "pack/targets/linux/linux_packager.h"
#include "pack/targets/linux/linux_stub.h"

namespace onefile {

const package_target linux_target = {
    has_elf_magic,
    pack_linux,
    open_linux_package,
    linux_default_stubs,
    true,
};

} // namespace onefile
