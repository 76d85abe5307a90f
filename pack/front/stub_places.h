// Where a target's launcher stub is found when the user names none: the
// stubs are installed side by side beside the packer or in the installed
// tree's share folder, and a packer of a build tree also looks in the
// launcher's build folder it was configured with. Each target names its
// stubs (targets/*/); this is where they are looked for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct stub_place {
    std::filesystem::path path;
    const char* where;  // how the place relates to the packer, for the help
};

// The places looked at for the stub file `name`, in order: beside the
// running packer (the Windows build and its install), in ../share/onefile/
// (an installed tree, wherever it was moved), then in `build_folder` (the
// launcher of the build tree the packer was built from) when there is one.
std::vector<stub_place> stub_places_of(const char* name, const char* build_folder);

// The first place that holds a file, or nullptr.
const stub_place* find_default_stub(const std::vector<stub_place>& places);

// The places, quoted and separated by commas, for a refusal.
std::string looked_at(const std::vector<stub_place>& places);

// One default stub of a target, as --help shows it.
struct default_stub_kind {
    const char* label;
    const char* file_name;
    std::vector<stub_place> places;
};

} // namespace onefile
