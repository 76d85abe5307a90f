// The resources a request adds to the stub's: the no-sweep mark, the
// splash picture and its settings, the icon and the version information, each read from
// the file the user named and checked before anything is written.
#pragma once

#include "pack/pack_request.h"
#include "pack/packager.h"

namespace onefile {

// Appends them to `job.resources`; an icon also drops the stub's own icons
// (`job.replaced_types`). Throws pack_error naming the file refused.
void add_requested_resources(const pack_request& request, pack_job& job);

} // namespace onefile
