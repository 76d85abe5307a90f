// The program's own face: the icons and version information Explorer, the
// taskbar and the Details tab show for it, carried into its package so the
// package looks like the program rather than like a blank launcher. An
// --icon option replaces the icons, any version option the whole version
// information (built from the options alone, not merged with the
// program's: a package named by its own options has its own version).
#pragma once

#include "pack/pe/resource_set.h"

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct program_face {
    // The program's RT_GROUP_ICON and RT_ICON resources, every group and
    // every size, with their ids and languages (the groups name the images
    // by id).
    std::vector<resource> icons;
    // Its RT_VERSION resources, as they are.
    std::vector<resource> version;
    // Why the face could not be read, when it could not (a damaged
    // resource directory): the package is still made, without it.
    std::vector<std::string> warnings;
};

// Reads the face of the program at `path` into memory; `icons` and
// `version` say which parts are wanted.
program_face read_program_face(const std::filesystem::path& path, bool icons, bool version);

} // namespace onefile
