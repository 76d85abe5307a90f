// One packing run for a Linux program, from the request to the written
// package. A Linux executable has no size fields to outgrow, so unlike the
// Windows run there is no limit here beyond the file system's.
#include "pack/targets/linux/linux_packager.h"

#include "format/linux_package.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_sections_writer.h"
#include "pack/elf/linux_program.h"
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
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/targets/linux/linux_links.h"
#include "pack/targets/linux/linux_stub.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace onefile {

const char* linux_target_label(linux_arch arch)
{
    // Any arch other than arm64 gets the x86-64 label.
    return arch == linux_arch::arm64 ? "Linux arm64 package" : "Linux x86-64 package";
}

namespace {

// The stub is read whole to add the package's section; the real one is a
// few hundred kilobytes.
const uint64_t stub_size_limit = 64u << 20;

// The option that writes each version text, to name it in the refusal.

std::string no_such_thing(const std::string& option, const char* what)
{
    // Builds, for example, "--icon: a Linux package has no icon (the program is a Linux program)".
    return option + ": a Linux package has no " + what + " (the program is a Linux program)";
}

// Copies the file in 1 MiB chunks until read_some returns 0; the output is left open for the
// caller to keep writing.
void copy_file_into(const fs::path& source, output_file& out)
{
    input_file in(source);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        size_t got = in.read_some(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        out.write(buffer.data(), got);
    }
}

} // namespace

// Checks the options in a fixed order and returns the first one set, so one request gets at most
// one refusal.
std::optional<std::string> windows_only_option(const pack_request& request)
{
    if (request.splash) {
        return no_such_thing("--splash", "splash");
    }
    // Any value other than the default counts as the option being given.
    if (request.splash_end != splash_until_feedback) {
        return no_such_thing("--splash-until", "splash");
    }
    if (request.icon) {
        return no_such_thing("--icon", "icon");
    }
    if (request.manifest) {
        return no_such_thing("--manifest", "application manifest");
    }
    if (request.has_version) {
        // Only the first version string is looked at. When its key matches a known one, the
        // refusal names that option; otherwise it falls back to "--file-version".
        std::string option = "--file-version";
        if (!request.version.strings.empty()) {
            for (const auto& known : version_options) {
                if (request.version.strings.front().first == known.key) {
                    option = known.option;
                }
            }
        }
        return no_such_thing(option, "version information");
    }
    if (request.windowed) {
        return no_such_thing("--windowed", "windowed launcher");
    }
    if (request.console) {
        return no_such_thing("--console", "console launcher to choose");
    }
    return std::nullopt;
}

// The result has one byte per entry, in entry order, which is the order mode_of and list_files_end
// rely on when reading the package back.
std::vector<unsigned char> file_modes(const std::vector<package_entry>& entries)
{
    std::vector<unsigned char> modes;
    const fs::perms executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const package_entry& entry : entries) {
        std::error_code error;
        fs::perms perms = fs::status(entry.source, error).permissions();
        // The first entry (the program) is always executable, even on a status error. Any other
        // entry needs a successful status and an execute bit; for example, 0744 → 1, 0644 → 0, and
        // an unreadable source → 0.
        bool runs = modes.empty() || (!error && (perms & executable) != fs::perms::none);
        modes.push_back(runs ? (unsigned char)file_mode_executable : (unsigned char)0);
    }
    return modes;
}

linux_arch linux_package_arch(const pack_request& request, const fs::path& program)
{
    // Empty for a program that is not an ELF file (a script), whose architecture then comes only
    // from --arch.
    std::optional<linux_arch> own = linux_program_arch(program);
    if (!own) {
        return request.arch.value_or(linux_arch::x86_64);
    }
    // --arch may repeat the ELF program's own architecture but not contradict it.
    if (request.arch && *request.arch != *own) {
        throw pack_error(std::string("--arch ") + linux_arch_name(*request.arch) + ": the program " +
                         quoted(program) + " is " + elf_file_kind(program) + ", which runs on " +
                         linux_arch_name(*own) + " only (--arch chooses the architecture of a script)");
    }
    return *own;
}

// The order matters: the program and stub checks need the gathered entries and the architecture,
// and the cache template is made before any writing starts.
pack_result pack_linux(const pack_request& request, const pack_events& events)
{
    if (std::optional<std::string> refusal = windows_only_option(request)) {
        throw pack_error(*refusal);
    }
    // The entry settings are checked as POSIX paths and Linux arguments before any file is
    // gathered.
    check_entry_folder(request.entry, path_style::posix);
    check_linux_arguments(request.entry);
    linux_pack_job job;
    job.output = request.output;
    job.compression = request.compression;
    job.progress = events.progress;
    job.no_sweep = request.no_sweep;
    job.unpack_display = request.unpack_display;
    job.entry = request.entry;

    std::vector<std::string> notes;
    input_options inputs = request.inputs;
    // Entry names are gathered in POSIX style, and the links are collected into job.links
    // alongside them.
    inputs.paths = path_style::posix;
    job.entries = gather_entries(request, inputs, notes, &job.links);
    report(events.notes, notes);
    // The first entry is the program, so it must be an ELF program or a script.
    if (std::optional<std::string> what = not_a_linux_program(job.entries.front().source)) {
        throw pack_error(linux_program_refusal_message(job.entries.front().source, *what));
    }
    // The stub follows the program: only now is its architecture known.
    job.arch = linux_package_arch(request, job.entries.front().source);
    job.stub = request.stub ? *request.stub : default_linux_stub(job.arch);
    // Checked against the architecture chosen above, so a stub for the other processor is refused.
    check_linux_stub(job.stub, job.arch);
    check_linux_package_names(job.entries);
    check_linux_links(job.entries, job.links, request.cache);
    if (request.folder) {
        // Only with a folder input: packages lying among the gathered files are warned about.
        report(events.warnings, packages_among_entries(job.entries));
    }
    report(events.warnings, entry_token_warnings(request.entry));
    if (request.cache) {
        // Made before writing starts; run_linux_pack_job uses it to decide whether to digest the
        // content and store cache settings.
        job.cache_folder_template = cache_folder_template(request, job.entries, events, path_style::posix);
    }
    // The callback is optional; it marks the point at which writing begins.
    if (events.writing) {
        events.writing();
    }
    pack_result result = run_linux_pack_job(job);
    std::optional<std::string> interpreter = script_interpreter(job.entries.front().source);
    // A script is named by its interpreter whatever the architecture; otherwise the wording
    // follows job.arch.
    std::string program_kind = interpreter                         ? "a script run by " + *interpreter
                               : job.arch == linux_arch::arm64 ? runnable_arm64_linux_program
                                                               : runnable_linux_program;
    // The x86-64 wording is the one the packer always had.
    std::string stub_label = job.arch == linux_arch::arm64 ? "Linux arm64 stub" : "Linux stub";
    // The "(--arch …)" suffix is added only for a script whose architecture came from --arch.
    std::string chosen = interpreter && request.arch ? std::string(" (--arch ") + linux_arch_name(job.arch) + ")" : "";
    result.stub_reason =
        request.stub ? "the stub given with --stub" : stub_label + ", as the program is " + program_kind + chosen;
    // Only a script adds to the target label, for example "Linux arm64 package; its program is a
    // script run by …".
    if (interpreter) {
        result.target += "; its program is " + program_kind;
    }
    return result;
}

// Writes the attached data to one temporary file, then assembles the package in a second one: the
// stub's first part, the sections in id order, the index, the attached data, then the stub's rest.
pack_result run_linux_pack_job(const linux_pack_job& job)
{
    std::error_code error;
    check_output_before_writing(job.output, job.stub);
    // Read before the compressing, as the sizes are: the modes packed are
    // those the files had when the run looked at them.
    std::map<uint32_t, std::vector<unsigned char>> sections;
    // Modes are read from the sources now, before compression starts.
    sections[file_modes_section_id] = file_modes(job.entries);
    if (job.no_sweep) {
        // A one-byte section; for --list only its presence matters.
        sections[no_sweep_resource_id] = {0};
    }
    // The default setting writes no section, so an older package and a default one read the same.
    if (job.unpack_display != unpack_progress_auto) {
        std::vector<unsigned char> setting(unpack_progress_size);
        make_unpack_progress(setting.data(), job.unpack_display);
        sections[unpack_progress_resource_id] = setting;
    }
    if (!job.entry.empty()) {
        sections[entry_settings_resource_id] = build_entry_settings(job.entry, path_style::posix);
    }
    if (!job.links.empty()) {
        sections[symbolic_links_section_id] = build_links_section(job.links);
    }

    pack_result result;
    result.target = linux_target_label(job.arch);
    result.links = job.links.size();
    file_beside attached(job.output, "attached");
    cache_content_feed cache_content;
    // Content is digested only when a cache folder template exists; otherwise an empty byte_writer
    // is passed.
    byte_writer digest_feed = job.cache_folder_template ? cache_content.feed() : byte_writer();
    // Besides writing the data, this fills the frame index section, so that section exists before
    // the lengths are summed below.
    result.attached_data_size = write_attached_data(
        job.entries, job.compression,
        [&](const unsigned char* data, size_t length) { attached.file().write(data, length); }, job.progress,
        digest_feed, &sections[frame_index_resource_id]);
    // Closed so that its size on disk is final before file_size reads it.
    attached.file().close();
    if (job.cache_folder_template) {
        // The cache folder holds the links too: another set of links is
        // another folder.
        if (!job.links.empty()) {
            cache_content.also_digest(sections[symbolic_links_section_id]);
        }
        // This must come after the attached data and the links digest, which complete the content
        // digest, and before the length sum, which must count this section.
        sections[cache_settings_resource_id] = cache_content.settings(job.entries, *job.cache_folder_template);
    }

    // Each section costs its header plus its bytes; for example, sections of 1 and 4 bytes give 2
    // × linux_section_header_size + 5.
    uint64_t sections_length = 0;
    for (const auto& section : sections) {
        sections_length += linux_section_header_size + section.second.size();
    }
    // The package's section, whose size the section headers after it say.
    uint64_t attached_size = fs::file_size(attached.temporary_path());
    // The new section's size must equal what is written between stub.before and stub.after: the
    // sections, the index and the attached data.
    elf_with_section stub = add_elf_section(read_whole_file(job.stub, stub_size_limit), job.stub,
                                            linux_package_section,
                                            sections_length + linux_index_size + attached_size);
    file_beside package(job.output, "part");
    package.file().write(stub.before.data(), stub.before.size());
    // The map keeps the ids ascending, as the launcher's walk requires.
    for (const auto& section : sections) {
        unsigned char header[linux_section_header_size];
        // Each header carries the section id and length; written in the map's ascending id order.
        make_linux_section_header(header, section.first, section.second.size());
        package.file().write(header, sizeof header);
        package.file().write(section.second.data(), section.second.size());
    }
    unsigned char index[linux_index_size];
    // The index records the total section length, which places the attached data that follows it.
    make_linux_index(index, sections_length);
    package.file().write(index, sizeof index);
    copy_file_into(attached.temporary_path(), package.file());
    package.file().write(stub.after.data(), stub.after.size());
    package.file().close();
#ifndef _WIN32
    // Mode 0755 replaces whatever the temporary file had; this step is skipped on Windows.
    fs::permissions(package.temporary_path(), fs::perms(0755), fs::perm_options::replace, error);
    if (error) {
        throw pack_error("cannot make " + quoted(job.output) + " executable: " + error.message());
    }
#endif
    package.commit();
    // This `error` is not checked, so the value is only as good as file_size reports.
    result.output_size = fs::file_size(job.output, error);
    return result;
}

} // namespace onefile
