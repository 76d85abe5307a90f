// Lists the targets and picks one from a file's first bytes.
#include "pack/target_list.h"

#include "pack/front/program_kind.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/targets/linux/linux_target.h"
#include "pack/targets/windows/windows_target.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace onefile {

const std::vector<const package_target*>& package_targets()
{
    // This is a function-local static built on first use. Its order decides which target wins when
    // more than one test accepts a file, and which target takes scripts.
    static const std::vector<const package_target*> targets = {
        &windows_target,
        &linux_target,
    };
    return targets;
}

const package_target& target_of_file(const unsigned char* start, size_t length)
{
    // The target with no takes_file test is kept as the fallback. It is returned only when no test
    // accepts the bytes.
    const package_target* other = nullptr;
    for (const package_target* target : package_targets()) {
        if (target->takes_file == nullptr) {
            other = target;
        } else if (target->takes_file(start, length)) {
            return *target;
        }
    }
    return *other;
}

const package_target& target_for_program(const pack_request& request)
{
    std::vector<fs::path> candidates;
    if (request.folder) {
        // Backslashes are turned into slashes before fs::u8path reads the name as UTF-8, so the
        // name may be written with either separator.
        std::string slashed = request.program;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // Inside the folder, or written with the folder in front as a
        // shell completes it (collect_folder takes both).
        candidates.push_back(*request.folder / fs::u8path(slashed));
        candidates.push_back(fs::u8path(slashed));
    } else if (!request.added.empty()) {
        candidates.push_back(request.added.front().source);
    }
    // Only the first candidate that is a regular file is read. The second one is tried only when
    // the first is missing or is not a regular file.
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) {
            continue;
        }
        unsigned char start[4] = {};
        size_t got = 0;
        try {
            input_file file(candidate);
            // A file shorter than four bytes, or one that fails to open or read, is judged from
            // zero bytes.
            if (file.size() >= sizeof start) {
                file.read_at(0, start, sizeof start);
                got = sizeof start;
            }
        } catch (const pack_error&) {
            got = 0;
        }
        // A script goes to the first target that runs scripts. If there is none, it falls through
        // to the choice by first bytes.
        if (starts_as_script(start, got)) {
            for (const package_target* target : package_targets()) {
                if (target->runs_scripts) {
                    return *target;
                }
            }
        }
        return target_of_file(start, got);
    }
    return target_of_file(nullptr, 0);
}

} // namespace onefile
