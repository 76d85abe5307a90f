// What one packing run is asked for, as plain values: what to pack, into
// what, from which stub, with which extra resources. The command line
// fills it from its options; the packager decides everything from it.
#pragma once

#include "pack/elf/linux_arch.h"
#include "pack/package/attached_data.h"
#include "pack/package/entry_settings.h"
#include "pack/package/input_files.h"
#include "pack/resources/version_resource.h"

#include "format/splash_settings.h"
#include "format/unpack_progress.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

struct pack_request {
    std::filesystem::path output;
    // --force: the output replaces whatever regular file is at its name,
    // not only a program.
    bool force = false;
    // Without one, the stub is looked for where the packer is installed
    // (front/stub_places.h and each target's stubs).
    std::optional<std::filesystem::path> stub;
    // Force the GUI-subsystem stub or the console one; with neither, the
    // stub follows the program's subsystem (stub_choice.h).
    bool windowed = false;
    bool console = false;
    // --arch: the architecture of a script's Linux package; a Linux
    // program's own is read from its header, and a Windows package has
    // none to choose.
    std::optional<linux_arch> arch;
    std::optional<std::filesystem::path> folder;  // with `program`, or else `added`
    std::string program;                          // inside `folder`, '/' or '\' separated
    std::vector<named_file> added;                // the first one is the program
    input_options inputs;
    std::optional<std::filesystem::path> splash;  // a PNG
    // What else ends the splash; the default is stored as no resource.
    splash_until splash_end = splash_until_feedback;
    std::optional<std::filesystem::path> icon;    // an .ico
    // The package's whole application manifest; without one, the stub's,
    // at the execution level the program's own manifest asks for.
    std::optional<std::filesystem::path> manifest;
    version_info version;
    bool has_version = false;
    compression_settings compression;
    bool cache = false;
    // UTF-8 as the user gave it; without one, the default template named
    // after the product or the program.
    std::optional<std::string> cache_folder_template;
    // UTF-8 as the user gave it (--name): the cache's product folder
    // ({PRODUCT}), before the product name and the program's name.
    std::optional<std::string> cache_name;
    bool no_sweep = false;
    // What a start shows while it unpacks (--unpack-progress); the default
    // is stored as no resource, so the bytes stay those of a run without it.
    unpack_progress unpack_display = unpack_progress_auto;
    // How the program is started: fixed arguments, variables, working
    // folder (--arg, --env, --cwd); resource 32 only when any is given.
    entry_request entry;
    // When this process started: temporary files beside the output that
    // are older than that were left by earlier runs.
    std::time_t run_start = 0;
};

} // namespace onefile
