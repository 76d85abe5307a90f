#include "format/unpack_progress.h"

namespace onefile {

void make_unpack_progress(unsigned char* setting, unpack_progress mode)
{
    setting[0] = (unsigned char)mode;
}

bool read_unpack_progress(const unsigned char* data, uint64_t size, unpack_progress* mode)
{
    if (size != unpack_progress_size || data == 0) {
        return false;
    }
    // 0 is the default, which the packer writes as no resource at all: a
    // stored 0 is as unknown as a 3.
    if (data[0] != unpack_progress_off && data[0] != unpack_progress_line) {
        return false;
    }
    *mode = (unpack_progress)data[0];
    return true;
}

} // namespace onefile
