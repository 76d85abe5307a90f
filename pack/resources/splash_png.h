// The splash picture must be a PNG that the launcher's decoder takes as
// exactly one frame; a file that would silently show no splash is refused
// before packing.
#pragma once

#include <filesystem>
#include <vector>

namespace onefile {

// Checks the signature, every chunk's length and CRC, the IHDR header, the
// palette a palette image needs, image data, the closing IEND, and that no
// animation control chunk (APNG) is present. Throws pack_error naming
// `path` with the reason.
void check_splash_png(const std::vector<unsigned char>& png, const std::filesystem::path& path);

} // namespace onefile
