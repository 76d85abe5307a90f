// The resources a request adds to the stub's: the no-sweep mark, the
// splash picture and its settings, the icon and the version information, each read from
// the file the user named and checked before anything is written.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/targets/windows/pack_job.h"

#include <string>
#include <vector>

namespace onefile {

// Appends them to `job.resources`, with the program's own icons and
// version information where no option names them (program_face.h); those
// and an --icon drop the stub's own of the same types
// (`job.replaced_types`). Throws pack_error naming the file refused;
// returns warnings (a program face that could not be read).
std::vector<std::string> add_requested_resources(const pack_request& request, pack_job& job);

} // namespace onefile
