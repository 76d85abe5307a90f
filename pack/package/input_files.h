// Turns what the user names on the command line into the package's entry
// list: a folder and the program inside it, or explicit (name, file) pairs.
// Only regular files are packed, and, for a target that carries them, the
// symbolic links of a folder that stay inside it; everything else is
// refused here, naming the file, before anything is read or written.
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

// A symbolic link of the folder packed as a link: its target, resolved
// from the link's folder, leads to something inside the folder packed.
struct package_link {
    std::u16string name;                 // inside the package, '\' separated
    // Relative, '/' separated: "." alone, or leading ".." components then
    // names (format/linux_links.h). An absolute target into the folder is
    // the equivalent relative one.
    std::u16string target;
    std::filesystem::path source;
};

// Every regular file under `folder`, the program `entry` (a path relative
// to the folder, '/' or '\' separated) first, then all others sorted by
// their package names (UTF-16 code unit order). With `links`, and links
// not followed, a symbolic link whose target stays inside the folder goes
// there (which is emptied first; sorted by name) rather than being refused; one that leads outside,
// leaves the folder by "..", or leads nowhere is refused all the same.
std::vector<package_entry> collect_folder(const std::filesystem::path& folder, const std::string& entry,
                                          const input_options& options, std::vector<package_link>* links = nullptr);

struct named_file {
    std::string name;                // package name, '/' or '\' separated (UTF-8)
    std::filesystem::path source;
};

// The given files in the given order, the first being the program.
std::vector<package_entry> collect_named_files(const std::vector<named_file>& files, const input_options& options);

} // namespace onefile
