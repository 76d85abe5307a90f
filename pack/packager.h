// One packing run: the stub, the entries compressed into resource 27 and
// the prepared resources (splash, icon, version information) written into
// a new executable.
#pragma once

#include "format/resource_ids.h"
#include "pack/package/attached_data.h"
#include "pack/pe/resource_set.h"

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

struct pack_result {
    uint64_t attached_data_size = 0;
    uint64_t output_size = 0;
};

// The refusal for a package past the executable format's 4 GiB, in the
// user's terms: how big it came out, the limit, what to do.
std::string package_too_large_message(uint64_t package_size, uint64_t attached_data_size, int level);

// Checks the stub first, then compresses into a temporary file beside the
// output and writes the executable; the output path is touched only by
// the final rename, and the stub never.
pack_result run_pack_job(const pack_job& job);

} // namespace onefile
