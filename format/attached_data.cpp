#include "format/attached_data.h"

#include "format/little_endian.h"

namespace onefile {

bool has_attached_header(const unsigned char* data, uint64_t length)
{
    if (data == nullptr || length < attached_header_size) {
        return false;
    }
    for (uint32_t i = 0; i < attached_header_size; i++) {
        if (data[i] != attached_header[i]) {
            return false;
        }
    }
    return true;
}

void make_attached_trailer(unsigned char trailer[attached_trailer_size], uint64_t before_count)
{
    trailer[0] = 0;
    put_u64(trailer + 1, before_count);
}

bool read_attached_trailer(const unsigned char trailer[attached_trailer_size], uint64_t total_length,
                           uint64_t* data_start)
{
    if (trailer[0] != 0 || total_length < attached_header_size + attached_trailer_size) {
        return false;
    }
    uint64_t before_count = get_u64(trailer + 1);
    // The count covers the header, the frames and the 0x00; the 8 count
    // bytes follow it. Anything before the data (a stub) is the rest.
    if (before_count < attached_header_size + 1 || before_count > total_length - 8) {
        return false;
    }
    *data_start = total_length - (before_count + 8);
    return true;
}

} // namespace onefile
