// A bounds-checked walk over a resource's bytes, for the format's readers:
// every field is taken through take_bytes, which never reads past the end.
#pragma once

#include <stdint.h>

namespace onefile {

struct byte_cursor {
    const unsigned char* at;
    const unsigned char* end;
};

// The next count bytes as *field, or false (nothing taken) when fewer are
// left.
inline bool take_bytes(byte_cursor* from, uint64_t count, const unsigned char** field)
{
    if ((uint64_t)(from->end - from->at) < count) {
        return false;
    }
    *field = from->at;
    from->at += count;
    return true;
}

} // namespace onefile
