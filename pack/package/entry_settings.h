// Resource 32 of a package packed with --arg, --env or --cwd (its layout:
// format/entry_settings.h): the checks of what the user gave, the resource
// written from it, and its lines for --list.
#pragma once

#include "pack/package/path_style.h"
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onefile {

// What the options gave, as UTF-8: checked and kept in the request.
struct entry_request {
    std::vector<std::string> arguments;                          // --arg, in order
    std::vector<std::pair<std::string, std::string>> variables;  // --env NAME=VALUE
    std::optional<std::string> folder;                           // --cwd

    bool empty() const { return arguments.empty() && variables.empty() && !folder; }
};

// Each option's value checked as it is read; a usage_error says what is
// wrong with it. --env splits NAME=VALUE and replaces an earlier value of
// the same name (as Windows compares names).
void add_entry_argument(entry_request& entry, const std::string& text);
void add_entry_variable(entry_request& entry, const std::string& assignment);
void set_entry_folder(entry_request& entry, const std::string& folder_template);

// Once the target is known: --cwd is a folder token's or a full path as
// the target's system writes one (C:\... or \\server\share\... on Windows,
// /... on Linux); a usage_error otherwise.
void check_entry_folder(const entry_request& entry, path_style paths);

// The resource's bytes; the variables sorted by name, as Windows keeps an
// environment block. Marked "OFENTRY2" when a value names the caller's
// variables in the target's form (%NAME% or %% for Windows, ${NAME} or $$
// for Linux: launcher/common/entry_expansion.h), "OFENTRY1" otherwise.
std::vector<unsigned char> build_entry_settings(const entry_request& entry, path_style paths);

// What a package's resource 32 says, one line each, as the options that
// would give it ("--arg "{APP_DIR}\main.js"", "--env NAME=VALUE",
// "--cwd ..."); a pack_error when it is damaged.
std::vector<std::string> describe_entry_settings(const std::vector<unsigned char>& resource);

} // namespace onefile
