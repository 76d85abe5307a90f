// The checks and listing every packing run starts with, whatever it packs
// for.
#include "pack/pack_front.h"

#include "pack/elf/linux_program.h"
#include "pack/support/errors.h"
#include "pack/output_place.h"
#include "pack/package/cache_settings.h"
#include "pack/package/output_and_inputs.h"
#include "pack/support/temporary_files.h"
#include "pack/support/utf16.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace onefile {

void report(const std::function<void(const std::vector<std::string>&)>& sink, const std::vector<std::string>& lines)
{
    if (sink) {
        sink(lines);
    }
}

bool program_is_linux(const pack_request& request)
{
    std::vector<fs::path> candidates;
    if (request.folder) {
        std::string slashed = request.program;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        // Inside the folder, or written with the folder in front as a
        // shell completes it (collect_folder takes both).
        candidates.push_back(*request.folder / fs::u8path(slashed));
        candidates.push_back(fs::u8path(slashed));
    } else if (!request.added.empty()) {
        candidates.push_back(request.added.front().source);
    }
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error)) {
            continue;
        }
        try {
            return is_elf_file(candidate);
        } catch (const pack_error&) {
            return false;
        }
    }
    return false;
}

std::vector<package_entry> gather_entries(const pack_request& request, const input_options& inputs,
                                          std::vector<std::string>& notes)
{
    // Before any work: what stands at the output's name is refused now,
    // not after the files are compressed.
    if (std::optional<std::string> link = check_output_place(request.output)) {
        notes.push_back(*link);
    }
    // Left by runs that were killed before they could clean up; gone
    // before the folder is listed, so that none is packed.
    for (const fs::path& stale : remove_stale_temporary_files(request.output, request.run_start)) {
        notes.push_back("removed " + quoted(stale) + ", left behind by an earlier run that did not finish");
    }
    std::vector<package_entry> entries = request.folder ? collect_folder(*request.folder, request.program, inputs)
                                                        : collect_named_files(request.added, inputs);
    for (const std::string& note : keep_output_apart(entries, request.output, request.folder.has_value())) {
        notes.push_back(note);
    }
    return entries;
}

std::u16string cache_folder_template(const pack_request& request, const std::vector<package_entry>& entries,
                                     const pack_events& events, bool linux_target)
{
    std::u16string product;
    std::optional<std::u16string> company, version;
    for (const auto& entry : request.version.strings) {
        if (entry.first == "ProductName") {
            product = utf8_to_utf16(entry.second).value_or(u"");
        } else if (entry.first == "CompanyName") {
            company = utf8_to_utf16(entry.second).value_or(u"");
        } else if (entry.first == "FileVersion") {
            version = utf8_to_utf16(entry.second).value_or(u"");
        }
    }
    std::u16string folder_template;
    if (request.cache_folder_template) {
        std::optional<std::u16string> converted = utf8_to_utf16(*request.cache_folder_template);
        if (!converted) {
            throw usage_error{"--cache-dir is not valid UTF-8"};
        }
        // A Linux package's template is written as Linux users write paths;
        // stored with '\' like every template (the launcher takes both).
        if (linux_target) {
            std::replace(converted->begin(), converted->end(), u'/', u'\\');
        }
        folder_template = resolve_package_tokens(*converted, product, entries.front().name, company, version);
    } else {
        folder_template = default_cache_template(product, entries.front().name);
    }
    std::vector<std::string> warnings = check_cache_template(folder_template, linux_target);
    check_cache_names(entries);
    report(events.warnings, warnings);
    return folder_template;
}

} // namespace onefile
