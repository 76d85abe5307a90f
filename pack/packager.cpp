// Hands a packing run to the target its program is for.
#include "pack/packager.h"

#include "pack/target_list.h"

namespace onefile {

pack_result pack(const pack_request& request, const pack_events& events)
{
    return target_for_program(request).pack(request, events);
}

} // namespace onefile
