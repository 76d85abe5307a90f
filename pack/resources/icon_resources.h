// An .ico file as Windows keeps icons in an executable: each image as an
// RT_ICON resource (ids 1..n) and one RT_GROUP_ICON (id 1) whose entries
// describe the images and name them by id. Explorer shows the group with
// the lowest id.
#pragma once

#include "pack/pe/resource_set.h"

#include <filesystem>
#include <vector>

namespace onefile {

enum : uint16_t { icon_group_id = 1 };

// Checks the .ico (header, directory, every image inside the file and
// starting as a PNG or a BITMAPINFOHEADER) and returns its resources in
// `language`. A malformed file is refused with a pack_error naming `path`.
std::vector<resource> icon_resources_from_ico(const std::vector<unsigned char>& ico,
                                              const std::filesystem::path& path, uint16_t language);

} // namespace onefile
