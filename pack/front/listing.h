// The files a packing run packs, for every target: the output's place made
// ready, stale temporary files removed, the files listed and kept apart
// from the output.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/package/input_files.h"

#include <string>
#include <vector>

namespace onefile {

// Refuses what stands at the output's name (check_output_place), removes
// stale temporary files beside it, lists the files and keeps the output
// apart from them; what it did on its own goes to `notes`. With `links`, a
// folder's symbolic links that stay inside it go there (collect_folder).
std::vector<package_entry> gather_entries(const pack_request& request, const input_options& inputs,
                                          std::vector<std::string>& notes, std::vector<package_link>* links = nullptr);

} // namespace onefile
