// Whether an executable is a onefile launcher stub: an x64 console or GUI
// program carrying the stub mark (RT_RCDATA 30, format/resource_ids.h,
// written by the launcher's build from launcher/windows/launcher.rc). A package of
// ours keeps the mark but is refused: it already carries packed files.
#pragma once

#include "format/resource_ids.h"

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Refuses (pack_error naming the file and saying what it is) anything but
// a onefile launcher without packed files. A launcher built before the mark existed is known
// by the launcher's own fixed message text; it is taken, and the returned
// warning says so.
std::optional<std::string> check_launcher_stub(const std::filesystem::path& stub);

} // namespace onefile
