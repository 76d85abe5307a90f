// The command line of onefile-pack: its options, their checks and the
// help text.
#pragma once

#include "pack/support/errors.h"
#include "pack/front/pack_request.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

extern const char pack_help_text[];

// What one run does: pack (the default), or one of the other commands.
enum class pack_command { pack, help, version, list, extract };

struct pack_options {
    pack_command command = pack_command::pack;
    std::filesystem::path package;                 // --list, --extract
    std::filesystem::path extract_folder;          // --extract
    pack_request request;                          // everything a packing run takes
    bool force_progress = false;
    bool quiet = false;
};

// Parses the arguments (without the program name); throws usage_error.
pack_options parse_pack_options(const std::vector<std::string>& args);

} // namespace onefile
