// The command line of onefile-pack: its options, their checks and the
// help text.
#pragma once

#include "pack/package/attached_data.h"
#include "pack/package/input_files.h"
#include "pack/resources/version_resource.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

extern const char pack_help_text[];

// Wrong usage (exit status 2), as opposed to bad input.
struct usage_error {
    std::string message;
};

// What one run does: pack (the default), or one of the other commands.
enum class pack_command { pack, help, version, list, extract };

struct pack_options {
    pack_command command = pack_command::pack;
    std::filesystem::path package;                 // --list, --extract
    std::filesystem::path extract_folder;          // --extract
    std::filesystem::path output;
    std::optional<std::filesystem::path> stub;
    bool windowed = false;                        // --windowed: the GUI-subsystem stub
    std::optional<std::filesystem::path> folder;  // with `program`, or else `added`
    std::string program;
    std::vector<named_file> added;
    std::optional<std::filesystem::path> splash;
    std::optional<std::filesystem::path> icon;
    version_info version;
    bool has_version = false;
    compression_settings compression;
    input_options inputs;
    bool cache = false;                           // --cache or --cache-dir
    std::optional<std::string> cache_folder_template;  // --cache-dir, UTF-8
    bool no_sweep = false;                        // --no-sweep
    bool force_progress = false;
    bool quiet = false;
};

// Parses the arguments (without the program name); throws usage_error.
pack_options parse_pack_options(const std::vector<std::string>& args);

} // namespace onefile
