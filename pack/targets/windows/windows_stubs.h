// Where the Windows launcher stubs are found when the user names none:
// the console one and the windowed one (GUI subsystem), looked for as
// front/stub_places says.
#pragma once

#include "pack/front/stub_places.h"

#include <filesystem>
#include <vector>

namespace onefile {

// "launcher-windowed.exe" or "launcher.exe".
const char* stub_file_name(bool windowed);

// The places looked at, in order (stub_places_of), the last one the
// Windows build's launcher folder when the packer was configured with one.
std::vector<stub_place> stub_places(bool windowed);

// The stub found; throws pack_error naming every place looked at.
std::filesystem::path default_stub(bool windowed);

// Both, as --help shows them.
std::vector<default_stub_kind> windows_default_stubs();

} // namespace onefile
