// The output against the inputs: a run never writes over a file it packs,
// and says so when it leaves an earlier package out or packs one.
#pragma once

#include "pack/package/attached_data.h"

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

// Whether `path` is a package made by onefile-pack: an x64 image whose
// RT_RCDATA resource 27 starts with the attached data header, or an ELF
// file holding a Linux package (linux_package_reader.h). Never throws: what
// cannot be read is not a package.
bool is_onefile_package(const std::filesystem::path& path);

// Refuses (pack_error) an output that is one of the entries (the same file
// by name, through a symbolic link or as a hard link), unless `from_folder`
// and that entry is an earlier package of ours, other than the program, at
// the output's own name (which this run replaces): then it is dropped from
// `entries`, and the returned note says so.
std::vector<std::string> keep_output_apart(std::vector<package_entry>& entries, const std::filesystem::path& output,
                                           bool from_folder);

// One warning for each entry that is itself a package of ours.
std::vector<std::string> packages_among_entries(const std::vector<package_entry>& entries);

} // namespace onefile
