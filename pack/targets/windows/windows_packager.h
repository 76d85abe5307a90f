// One packing run for a Windows program: from the user's request, the
// stub, the entries and the extra resources are found and checked; then
// the entries compressed into resource 27 and the prepared resources
// (splash, icon, version information) are written into a new executable.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/front/pack_run.h"
#include "pack/targets/windows/pack_job.h"

#include <cstdint>
#include <string>

namespace onefile {

// The refusal for a package past the executable format's 4 GiB, in the
// user's terms: how big it came out, the limit, what to do.
std::string package_too_large_message(uint64_t package_size, uint64_t attached_data_size, int level);

// The whole run for a request whose program is not for another target:
// finds the stub, removes stale temporary files beside the output, lists
// and checks the files, the program and their names, reads and checks the
// extra resources, then runs the job. Throws pack_error for bad input and
// usage_error for an option value that cannot be used.
pack_result pack_windows(const pack_request& request, const pack_events& events);

// Checks the stub first, then compresses into a temporary file beside the
// output and writes the executable; the output path is touched only by
// the final rename, and the stub never.
pack_result run_pack_job(const pack_job& job);

} // namespace onefile
