// One packing run: from the user's request, the stub, the entries and the
// extra resources are found and checked; then the entries compressed into
// resource 27 and the prepared resources (splash, icon, version
// information) are written into a new executable.
#pragma once

#include "format/resource_ids.h"
#include "pack/pack_request.h"
#include "pack/package/attached_data.h"
#include "pack/pe/resource_set.h"

#include <filesystem>
#include <functional>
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
    // Which stub the package was built on and why (stub_choice.h).
    std::string stub_reason;
    // What the package runs on, for the summary; none for a Windows
    // package, whose summary says what it always said.
    const char* target = nullptr;
};

// The refusal for a package past the executable format's 4 GiB, in the
// user's terms: how big it came out, the limit, what to do.
std::string package_too_large_message(uint64_t package_size, uint64_t attached_data_size, int level);

// What a run tells its user while it goes, each as soon as it is known, so
// that it is seen even when a later check refuses the run. Any may be
// left empty.
struct pack_events {
    // What the run did on its own (stale temporary files removed, an
    // earlier package left out); one line each.
    std::function<void(const std::vector<std::string>&)> notes;
    // What may not work as the user meant (an old stub, packages among the
    // files, paths too long, a cache folder outside the user's own).
    std::function<void(const std::vector<std::string>&)> warnings;
    // Everything is checked and read: the compressing and writing start.
    std::function<void()> writing;
    progress_callback progress;
};

// The whole run: for an ELF program, the Linux run (linux_packager.h);
// otherwise finds the stub, removes stale temporary files beside the
// output, lists and checks the files, the program and their names, reads
// and checks the extra resources, then runs the job. Throws pack_error for
// bad input and usage_error for an option value that cannot be used.
pack_result pack(const pack_request& request, const pack_events& events);

// Checks the stub first, then compresses into a temporary file beside the
// output and writes the executable; the output path is touched only by
// the final rename, and the stub never.
pack_result run_pack_job(const pack_job& job);

} // namespace onefile
