// Where the launcher stub is found when the user names none: the stubs
// are installed side by side, the console one and the windowed one (GUI
// subsystem) for Windows programs and launcher-linux for Linux ones,
// beside the packer or in the installed tree's share folder.
#pragma once

#include <filesystem>
#include <vector>

namespace onefile {

struct stub_place {
    std::filesystem::path path;
    const char* where;  // how the place relates to the packer, for the help
};

// "launcher-windowed.exe" or "launcher.exe".
const char* stub_file_name(bool windowed);

// The places looked at, in order: beside the running packer (the Windows
// build and its install), in ../share/onefile/ (an installed tree,
// wherever it was moved), then the launcher of the build tree the packer
// was built from.
std::vector<stub_place> stub_places(bool windowed);

// The first place that holds a file, or nullptr.
const stub_place* find_default_stub(const std::vector<stub_place>& places);

// The stub found; throws pack_error naming every place looked at.
std::filesystem::path default_stub(bool windowed);

// The same for the Linux stub, "launcher-linux": beside the packer, in
// ../share/onefile/, then in the Linux launcher's build folder.
std::vector<stub_place> linux_stub_places();
std::filesystem::path default_linux_stub();

} // namespace onefile
