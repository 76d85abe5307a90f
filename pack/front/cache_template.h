// The cache folder template a --cache run writes into the cache settings,
// for every target.
#pragma once

#include "pack/front/pack_request.h"
#include "pack/front/pack_run.h"
#include "pack/package/path_style.h"

#include <string>
#include <vector>

namespace onefile {

// The user's template, else one named after the product (or the program),
// once the launcher is known to be able to use it. With posix paths (a
// Linux package), '/' in the user's template separates folders too, and a
// path from the root is absolute.
std::u16string cache_folder_template(const pack_request& request, const std::vector<package_entry>& entries,
                                     const pack_events& events, path_style paths = path_style::windows);

} // namespace onefile
