// Turns what the user names on the command line into the package's entry
// list: a folder and the program inside it, or explicit (name, file) pairs.
// Only regular files are packed; everything else is refused here, naming
// the file, before anything is read or written.
#pragma once

#include "pack/package/attached_data.h"
#include "pack/package/path_style.h"

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct input_options {
    bool follow_symlinks = false;
    // The paths of the system the package runs on: for Linux a '\' in a
    // file's name, or in a name given with --add, is refused rather than
    // read as a separator.
    path_style paths = path_style::windows;
};

// Every regular file under `folder`, the program `entry` (a path relative
// to the folder, '/' or '\' separated) first, then all others sorted by
// their package names (UTF-16 code unit order).
std::vector<package_entry> collect_folder(const std::filesystem::path& folder, const std::string& entry,
                                          const input_options& options);

struct named_file {
    std::string name;                // package name, '/' or '\' separated (UTF-8)
    std::filesystem::path source;
};

// The given files in the given order, the first being the program.
std::vector<package_entry> collect_named_files(const std::vector<named_file>& files, const input_options& options);

} // namespace onefile
