// One packing run: the target is chosen from the request's program
// (target_list.h) and runs it, from the checks to the written package.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/front/pack_run.h"

namespace onefile {

// The whole run for the target the program is for: finds and checks the
// stub, lists and checks the files, the program and their names, reads the
// settings, then writes the package. Throws pack_error for bad input and
// usage_error for an option value that cannot be used.
pack_result pack(const pack_request& request, const pack_events& events);

} // namespace onefile
