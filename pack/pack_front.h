// The front part of a packing run that Windows and Linux packages share:
// which target the program asks for, the output's place made ready and the
// files listed and kept apart from it, and the cache folder template.
#pragma once

#include "pack/pack_request.h"
#include "pack/packager.h"

#include <functional>
#include <string>
#include <vector>

namespace onefile {

// Hands the lines to the sink, when there is one.
void report(const std::function<void(const std::vector<std::string>&)>& sink, const std::vector<std::string>& lines);

// Whether the program the request names is an ELF file: then the package
// is a Linux package. Read before the files are listed, so that the
// listing already applies the Linux names' rules; a program that cannot be
// found or read is taken for a Windows one and refused as such later.
bool program_is_linux(const pack_request& request);

// Refuses what stands at the output's name (check_output_place), removes
// stale temporary files beside it, lists the files and keeps the output
// apart from them; what it did on its own goes to `notes`.
std::vector<package_entry> gather_entries(const pack_request& request, const input_options& inputs,
                                          std::vector<std::string>& notes);

// The cache folder template a --cache run writes into the cache settings:
// the user's, else one named after the product (or the program), once the
// launcher is known to be able to use it. For a Linux package, '/' in the
// user's template separates folders too, and a path from the root is
// absolute.
std::u16string cache_folder_template(const pack_request& request, const std::vector<package_entry>& entries,
                                     const pack_events& events, bool linux_target = false);

} // namespace onefile
