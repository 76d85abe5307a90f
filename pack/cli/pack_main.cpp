// onefile-pack: packs an application folder (or a list of files) into one
// Windows executable made of the launcher stub and resources.
#include "pack/cli/pack_options.h"
#include "pack/cli/program_arguments.h"
#include "pack/cli/progress_display.h"
#include "pack/errors.h"
#include "pack/file_io.h"
#include "pack/package/cache_settings.h"
#include "pack/package/package_contents.h"
#include "pack/package/output_and_inputs.h"
#include "pack/package/package_names.h"
#include "pack/packager.h"
#include "pack/pe/launcher_stub.h"
#include "pack/pe/program_kind.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/splash_png.h"
#include "pack/resources/version_resource.h"
#include "pack/temporary_files.h"
#include "pack/utf16.h"

#include <zstd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace onefile;

namespace {

const uint64_t splash_size_limit = 256u << 20;
const uint64_t icon_size_limit = 64u << 20;

// Whether a live progress line is on the terminal, so that an error
// message starts on a line of its own.
bool progress_line_open = false;

// When this run started: temporary files older than that are not its own.
std::time_t run_start = 0;

void say(const char* kind, const std::vector<std::string>& lines, bool quiet)
{
    if (quiet) {
        return;
    }
    for (const std::string& line : lines) {
        std::fprintf(stderr, "onefile-pack: %s: %s\n", kind, line.c_str());
    }
}

fs::path own_directory()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length)).parent_path();
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

struct stub_place {
    fs::path path;
    const char* where;
};

// The two stubs, both installed beside each other: the console one, and the
// windowed one (GUI subsystem) that --windowed selects.
const char* stub_file_name(bool windowed)
{
    return windowed ? "launcher-windowed.exe" : "launcher.exe";
}

// Where onefile-pack looks for the stub when --stub is not given, in this
// order: beside itself (the Windows build and its install), in
// ../share/onefile/ (an installed tree, wherever it was moved), then the
// launcher of the build tree it was built from.
std::vector<stub_place> stub_places(bool windowed)
{
    std::vector<stub_place> places;
    fs::path own = own_directory();
    const char* name = stub_file_name(windowed);
    // Without its own location (no /proc, say) there is nothing to look
    // beside; a relative guess would depend on the current directory.
    if (own.is_absolute()) {
        places.push_back({own / name, "beside onefile-pack"});
        places.push_back({own.parent_path() / "share" / "onefile" / name, "installed with onefile-pack"});
    }
#ifdef ONEFILE_DEFAULT_STUB_FOLDER
    places.push_back({fs::u8path(ONEFILE_DEFAULT_STUB_FOLDER) / name, "the build tree onefile-pack comes from"});
#endif
    return places;
}

const stub_place* find_default_stub(const std::vector<stub_place>& places)
{
    for (const stub_place& place : places) {
        std::error_code error;
        if (fs::is_regular_file(place.path, error)) {
            return &place;
        }
    }
    return nullptr;
}

fs::path default_stub(bool windowed)
{
    std::vector<stub_place> places = stub_places(windowed);
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    std::string looked;
    for (const stub_place& place : places) {
        looked += (looked.empty() ? "" : ", ") + quoted(place.path);
    }
    throw pack_error(std::string("no ") + (windowed ? "windowed " : "") + "launcher stub found (looked for " + looked +
                     "): pass --stub " + stub_file_name(windowed));
}

void print_default_stub(const char* label, bool windowed)
{
    std::vector<stub_place> places = stub_places(windowed);
    const stub_place* found = find_default_stub(places);
    if (found) {
        std::printf("%s: %s (%s).\n", label, printable_path(found->path).c_str(), found->where);
    } else {
        std::printf("%s: none found; looked for %s:\n", label, stub_file_name(windowed));
        for (const stub_place& place : places) {
            std::printf("  %s (%s)\n", printable_path(place.path).c_str(), place.where);
        }
    }
}

void print_help()
{
    std::fputs(pack_help_text, stdout);
    std::printf("\n");
    print_default_stub("Default stub", false);
    print_default_stub("Windowed stub (--windowed)", true);
}

void print_version()
{
    std::printf("onefile-pack %s (zstd %s", ONEFILE_PACK_VERSION, ZSTD_VERSION_STRING);
    // The host build links the system's shared libzstd, which may have been
    // updated since.
    if (std::string(ZSTD_versionString()) != ZSTD_VERSION_STRING) {
        std::printf(", running with zstd %s", ZSTD_versionString());
    }
    std::printf(")\n");
}

resource rcdata(uint16_t id, std::vector<unsigned char> bytes)
{
    resource item;
    item.type = rt_rcdata;
    item.name = id;
    item.language = resource_key(0);
    item.data = resource_bytes::of(std::move(bytes));
    return item;
}

int run(const std::vector<std::string>& args)
{
    pack_options o = parse_pack_options(args);
    switch (o.command) {
    case pack_command::help:
        print_help();
        return 0;
    case pack_command::version:
        print_version();
        return 0;
    case pack_command::list:
        list_package(o.package, stdout);
        return 0;
    case pack_command::extract:
        extract_package(o.package, o.extract_folder);
        return 0;
    case pack_command::pack:
        break;
    }
    pack_job job;
    job.stub = o.stub ? *o.stub : default_stub(o.windowed);
    job.output = o.output;
    job.compression = o.compression;
    std::vector<std::string> warnings;
    if (std::optional<std::string> old_stub = check_launcher_stub(job.stub)) {
        warnings.push_back(*old_stub);
    }
    // Left by runs that were killed before they could clean up; gone
    // before the folder is listed, so that none is packed.
    std::vector<std::string> notes;
    for (const fs::path& stale : remove_stale_temporary_files(job.output, run_start)) {
        notes.push_back("removed " + quoted(stale) + ", left behind by an earlier run that did not finish");
    }
    job.entries = o.folder ? collect_folder(*o.folder, o.program, o.inputs) : collect_named_files(o.added, o.inputs);
    for (const std::string& note : keep_output_apart(job.entries, job.output, o.folder.has_value())) {
        notes.push_back(note);
    }
    say("note", notes, o.quiet);
    if (std::optional<std::string> what = not_a_runnable_program(job.entries.front().source)) {
        throw pack_error(program_refusal_message(job.entries.front().source, *what));
    }
    check_package_names(job.entries);
    if (o.folder) {
        for (const std::string& warning : packages_among_entries(job.entries)) {
            warnings.push_back(warning);
        }
    }
    for (const std::string& warning : path_length_warnings(job.entries)) {
        warnings.push_back(warning);
    }
    say("warning", warnings, o.quiet);

    if (o.cache) {
        std::u16string product;
        for (const auto& entry : o.version.strings) {
            if (entry.first == "ProductName") {
                product = utf8_to_utf16(entry.second).value_or(u"");
            }
        }
        std::u16string folder_template;
        if (o.cache_folder_template) {
            std::optional<std::u16string> converted = utf8_to_utf16(*o.cache_folder_template);
            if (!converted) {
                throw usage_error{"--cache-dir is not valid UTF-8"};
            }
            folder_template = *converted;
        } else {
            folder_template = default_cache_template(product, job.entries.front().name);
        }
        std::vector<std::string> warnings = check_cache_template(folder_template);
        check_cache_names(job.entries);
        if (!o.quiet) {
            for (const std::string& warning : warnings) {
                std::fprintf(stderr, "onefile-pack: warning: %s\n", warning.c_str());
            }
        }
        job.cache_folder_template = folder_template;
    }

    if (o.no_sweep) {
        job.resources.push_back(rcdata(no_sweep_resource_id, {0}));
    }
    if (o.splash) {
        std::vector<unsigned char> png = read_whole_file(*o.splash, splash_size_limit);
        check_splash_png(png, *o.splash);
        job.resources.push_back(rcdata(splash_resource_id, std::move(png)));
    }
    if (o.icon) {
        std::vector<resource> icons =
            icon_resources_from_ico(read_whole_file(*o.icon, icon_size_limit), *o.icon, version_language);
        job.resources.insert(job.resources.end(), icons.begin(), icons.end());
        job.replaced_types = {rt_icon, rt_group_icon};
    }
    if (o.has_version) {
        resource version;
        version.type = rt_version;
        version.name = version_resource_id;
        version.language = resource_key(version_language);
        version.data = resource_bytes::of(build_version_resource(o.version));
        job.resources.push_back(std::move(version));
    }

    bool terminal = standard_error_is_terminal();
    bool show = !o.quiet && (o.force_progress || terminal);
    progress_display display(stderr, terminal);
    packing_progress last;
    job.progress = [&](const packing_progress& state) {
        last = state;
        if (show) {
            display.update(state);
            progress_line_open = terminal;
        }
    };
    pack_result result = run_pack_job(job);
    progress_line_open = false;
    if (show) {
        display.summary(last, result.attached_data_size, result.output_size, quoted(job.output));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    run_start = std::time(nullptr);
    // Before any thread starts: the compressor's workers inherit the
    // blocked signals.
    remove_temporary_files_on_interrupt();
    try {
        return run(program_arguments(argc, argv));
    } catch (const usage_error& error) {
        std::fprintf(stderr, "onefile-pack: %s\nTry 'onefile-pack --help'.\n", error.message.c_str());
        return 2;
    } catch (const pack_error& error) {
        std::fprintf(stderr, "%sonefile-pack: error: %s\n", progress_line_open ? "\n" : "", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%sonefile-pack: error: %s\n", progress_line_open ? "\n" : "", error.what());
        return 1;
    }
}
