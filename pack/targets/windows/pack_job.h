// What a Windows packing run writes, once every check is done: the stub,
// the output, the files and the resources to put beside the stub's own.
#pragma once

#include "format/resource_ids.h"
#include "pack/package/attached_data.h"
#include "pack/pe/resource_set.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

struct pack_job {
    std::filesystem::path stub;
    std::filesystem::path output;
    std::vector<package_entry> entries;
    // Put after the stub's own resources, each replacing the stub's of the
    // same type and id; types listed in `replaced_types` are dropped from
    // the stub's resources altogether first.
    std::vector<resource> resources;
    std::vector<uint16_t> replaced_types;
    compression_settings compression;
    progress_callback progress;
    // With a folder template, the package reuses its unpacked files between
    // starts: resource 29 gets the template, the record stream's digest and
    // the list of files the launcher checks.
    std::optional<std::u16string> cache_folder_template;
};

} // namespace onefile
