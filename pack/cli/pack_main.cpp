// onefile-pack: packs an application folder (or a list of files) into one
// executable made of a launcher stub and the package, for Windows or, when
// the program is a Linux one, for Linux. This is the
// command line only: the options become a request for the packager, and
// what the packager reports (notes, warnings, progress, the summary, the
// refusal) is printed here.
#include "pack/cli/argument_files.h"
#include "pack/cli/pack_options.h"
#include "pack/cli/program_arguments.h"
#include "pack/cli/progress_display.h"
#include "pack/package_contents.h"
#include "pack/packager.h"
#include "pack/support/errors.h"
#include "pack/support/temporary_files.h"
#include "pack/support/utf16.h"
#include "pack/target_list.h"

#include <zstd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace onefile;

namespace {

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

void print_default_stub(const char* label, const std::vector<stub_place>& places, const char* name)
{
    const stub_place* found = find_default_stub(places);
    if (found) {
        std::printf("%s: %s (%s).\n", label, printable_path(found->path).c_str(), found->where);
    } else {
        std::printf("%s: none found; looked for %s:\n", label, name);
        for (const stub_place& place : places) {
            std::printf("  %s (%s)\n", printable_path(place.path).c_str(), place.where);
        }
    }
}

void print_help()
{
    std::fputs(pack_help_text, stdout);
    std::printf("\n");
    for (const package_target* target : package_targets()) {
        for (const default_stub_kind& stub : target->default_stubs()) {
            print_default_stub(stub.label, stub.places, stub.file_name);
        }
    }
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

int run(const std::vector<std::string>& args)
{
    pack_options o = parse_pack_options(expand_argument_files(args));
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
    pack_request& request = o.request;
    request.run_start = run_start;
    bool terminal = standard_error_is_terminal();
    bool show = !o.quiet && (o.force_progress || terminal);
    // Started as the writing starts, so that the time and rate shown are
    // those of packing, not of the checks.
    std::optional<progress_display> display;
    packing_progress last;
    pack_events events;
    events.notes = [&](const std::vector<std::string>& lines) { say("note", lines, o.quiet); };
    events.warnings = [&](const std::vector<std::string>& lines) { say("warning", lines, o.quiet); };
    events.writing = [&] { display.emplace(stderr, terminal); };
    events.progress = [&](const packing_progress& state) {
        last = state;
        if (show) {
            display->update(state);
            progress_line_open = terminal;
        }
    };
    pack_result result = pack(request, events);
    progress_line_open = false;
    if (show) {
        display->summary(last, result.attached_data_size, result.output_size, quoted(request.output),
                         "launcher: " + result.stub_reason,
                         result.target.empty() ? nullptr : result.target.c_str(), result.links);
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
