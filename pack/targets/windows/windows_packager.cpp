// One packing run for a Windows program, from the request through every
// check to the written executable.
#include "pack/targets/windows/windows_packager.h"

#include "pack/front/cache_template.h"
#include "pack/front/listing.h"
#include "pack/front/output_and_inputs.h"
#include "pack/front/output_place.h"
#include "pack/front/program_kind.h"
#include "pack/package/cache_settings.h"
#include "pack/package/entry_limits.h"
#include "pack/package/entry_settings.h"
#include "pack/package/entry_token_warnings.h"
#include "pack/package/package_names.h"
#include "pack/pe/pe_resource_editor.h"
#include "pack/pe/program_kind.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/support/utf16.h"
#include "pack/targets/windows/launcher_stub.h"
#include "pack/targets/windows/package_manifest.h"
#include "pack/targets/windows/package_resources.h"
#include "pack/targets/windows/stub_choice.h"

#include <algorithm>

#include <cstdio>

namespace fs = std::filesystem;

namespace onefile {

namespace {

// Every size and address in the executable's headers is 32-bit.
const uint64_t image_size_limit = 1ull << 32;

// Groups the decimal digits in threes from the right: 4294967296 gives "4294967,296", then
// "4294,967,296", then "4,294,967,296". The loop stops once three or fewer digits are left of the
// last comma, so 999 gets none.
std::string with_separators(uint64_t value)
{
    std::string digits = std::to_string(value);
    // Inserting at the right first leaves the positions to its left unchanged, so `at` counts down
    // over the original digits.
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// What to do about a package past the 4 GiB limit.
std::string advice(int level)
{
    // Level 22 is the top, so only a run below it is told to raise --level.
    return level < 22 ? "pack fewer files, or try a higher --level (this run: " + std::to_string(level) +
                            "; up to 22) if they compress at all"
                      : "pack fewer files (this run already used the highest --level, 22)";
}

} // namespace

// Refuses early, before anything is written: the option, entry and command-line checks come first,
// then the files are gathered and the program checked, and all warnings are reported at once
// before the resources are read.
pack_result pack_windows(const pack_request& request, const pack_events& events)
{
    // A Windows package runs on x64 alone.
    if (request.arch) {
        throw pack_error(std::string("--arch ") + linux_arch_name(*request.arch) +
                         ": a Windows package has no architecture to choose (--arch is for a Linux package whose " +
                         "program is a script)");
    }
    check_entry_folder(request.entry, path_style::windows);
    // The package is started by its own path, which the launcher passes on
    // first.
    check_windows_command_line(request.entry, *utf8_to_utf16(request.output.filename().u8string()));
    pack_job job;
    job.output = request.output;
    job.compression = request.compression;
    job.progress = events.progress;
    std::vector<std::string> warnings;
    if (std::optional<std::string> name = output_name_warning(job.output)) {
        warnings.push_back(*name);
    }
    std::vector<std::string> notes;
    // Gathering's notes are reported at once, before the program check can throw.
    job.entries = gather_entries(request, request.inputs, notes);
    report(events.notes, notes);
    // The first gathered entry is the program: it is the one refused if it cannot run, and the one
    // the stub choice follows.
    if (std::optional<std::string> what = not_a_runnable_program(job.entries.front().source)) {
        throw pack_error(program_refusal_message(job.entries.front().source, *what));
    }
    // The program is known to be an x64 console or GUI program: the stub
    // follows it unless the user named or forced one.
    stub_choice stub = choose_stub(request, job.entries.front().source);
    job.stub = stub.path;
    if (std::optional<std::string> old_stub = check_launcher_stub(job.stub)) {
        // Put at the front, an outdated stub's warning is reported ahead of every other warning.
        warnings.insert(warnings.begin(), *old_stub);
    }
    check_package_names(job.entries);
    // Packed packages among the entries are looked for only when a folder is packed.
    if (request.folder) {
        for (const std::string& warning : packages_among_entries(job.entries)) {
            warnings.push_back(warning);
        }
    }
    for (const std::string& warning : path_length_warnings(job.entries)) {
        warnings.push_back(warning);
    }
    for (const std::string& warning : entry_token_warnings(request.entry)) {
        warnings.push_back(warning);
    }
    report(events.warnings, warnings);

    if (request.cache) {
        job.cache_folder_template = cache_folder_template(request, job.entries, events);
    }
    // The extra resources and the manifest are added to the job here; their warnings are reported
    // as each is added.
    report(events.warnings, add_requested_resources(request, job));
    report(events.warnings, add_package_manifest(request, job));
    if (events.writing) {
        events.writing();
    }
    // The stub's reason is not part of the job, so it is set on the result afterwards.
    pack_result result = run_pack_job(job);
    result.stub_reason = stub.reason;
    return result;
}

// Gigabytes are decimal, but the limit is stated in bytes: 4500000000 bytes reads "4.50 GB
// (4,500,000,000 bytes...". An attached size of 0 means the stub and resources alone were too big.
std::string package_too_large_message(uint64_t package_size, uint64_t attached_data_size, int level)
{
    char gigabytes[32];
    std::snprintf(gigabytes, sizeof gigabytes, "%.2f GB", (double)package_size / 1e9);
    return "the package would be " + std::string(gigabytes) + " (" + with_separators(package_size) +
           " bytes, of which the compressed files are " + with_separators(attached_data_size) +
           "), but a Windows executable must stay under 4 GiB (" + with_separators(image_size_limit) +
           " bytes): " + advice(level);
}

// The refusal when the compressing stops at the limit: how far it came.
static std::string files_do_not_fit_message(const packing_progress& state, int level)
{
    char figures[160];
    // The ratio is shown only when both counts are positive, which keeps the division off zero.
    // Otherwise the figures are left empty. Example: 6e9 consumed and 4e9 produced print 6.00 GB
    // and ratio 1.50.
    if (state.consumed > 0 && state.produced > 0) {
        std::snprintf(figures, sizeof figures, " with %.2f GB of the %.2f GB of files compressed (ratio %.2f)",
                      (double)state.consumed / 1e9, (double)state.stream_length / 1e9,
                      (double)state.consumed / (double)state.produced);
    } else {
        figures[0] = 0;
    }
    return "the package reached the 4 GiB a Windows executable must stay under (" + with_separators(image_size_limit) +
           " bytes)" + figures + ": the files do not compress enough to fit; " + advice(level);
}

pack_result run_pack_job(const pack_job& job)
{
    std::error_code error;
    check_output_before_writing(job.output, job.stub);
    pe_resource_editor editor(job.stub);
    // Each replaced type is removed before the job's resources are put, so that only the job's own
    // resources of that type remain.
    for (uint16_t type : job.replaced_types) {
        editor.resources().remove_type(type);
    }
    for (const resource& item : job.resources) {
        editor.resources().put(item);
    }

    // The executable holds the stub, the extra resources and the attached
    // data, and its sizes are 32-bit: once those alone reach 4 GiB the
    // package cannot be made, so the compressing stops right there rather
    // than after the last file.
    uint64_t fixed_size = fs::file_size(job.stub, error);
    // For example, a 200000000-byte stub plus resources leaves 4094967296 bytes for the compressed
    // files before the sink below throws.
    for (const resource& item : job.resources) {
        fixed_size += item.data.size;
    }
    if (fixed_size >= image_size_limit) {
        throw pack_error(package_too_large_message(fixed_size, 0, job.compression.level));
    }
    // Holds the latest progress state, so that the refusal can tell how far the compressing came.
    packing_progress last;
    progress_callback progress = [&](const packing_progress& state) {
        last = state;
        if (job.progress) {
            job.progress(state);
        }
    };

    pack_result result;
    uint64_t written = 0;
    file_beside attached(job.output, "attached");
    cache_content_feed cache_content;
    // The cache digest is fed only when there is a cache folder template; otherwise an empty
    // writer is passed.
    byte_writer digest_feed = job.cache_folder_template ? cache_content.feed() : byte_writer();
    std::vector<unsigned char> frame_index;
    // Each compressed chunk goes to the temporary file and is counted. The sum is checked after
    // every write, so the run stops at the first chunk that reaches the limit.
    result.attached_data_size = write_attached_data(
        job.entries, job.compression,
        [&](const unsigned char* data, size_t length) {
            attached.file().write(data, length);
            written += length;
            if (fixed_size + written >= image_size_limit) {
                throw pack_error(files_do_not_fit_message(last, job.compression.level));
            }
        },
        progress, digest_feed, &frame_index);
    // Closed before the editor reads the payload region back from the temporary path.
    attached.file().close();

    // The frame index that write_attached_data filled is stored as its own RT_RCDATA resource,
    // with language 0.
    resource index;
    index.type = rt_rcdata;
    index.name = frame_index_resource_id;
    index.language = resource_key(0);
    index.data = resource_bytes::of(frame_index);
    editor.resources().put(index);

    // The cache settings resource is written only when the package has a cache folder template.
    if (job.cache_folder_template) {
        resource settings;
        settings.type = rt_rcdata;
        settings.name = cache_settings_resource_id;
        settings.language = resource_key(0);
        settings.data = resource_bytes::of(cache_content.settings(job.entries, *job.cache_folder_template));
        editor.resources().put(settings);
    }

    resource payload;
    payload.type = rt_rcdata;
    payload.name = attached_data_resource_id;
    payload.language = resource_key(0);
    // The payload names the first attached_data_size bytes of the temporary file.
    payload.data = resource_bytes::region(attached.temporary_path(), 0, result.attached_data_size);
    editor.resources().put(payload);
    try {
        editor.write(job.output);
    } catch (const image_size_error&) {
        // The refusal adds the stub, the attached data and the extra resources, the same sum as
        // fixed_size plus the compressed files.
        uint64_t package_size = fs::file_size(job.stub, error) + result.attached_data_size;
        for (const resource& item : job.resources) {
            package_size += item.data.size;
        }
        throw pack_error(package_too_large_message(package_size, result.attached_data_size, job.compression.level));
    }
    // The reported size is the written file's, read back from disk.
    result.output_size = fs::file_size(job.output, error);
    return result;
}

} // namespace onefile
