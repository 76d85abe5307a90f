// What a system takes of the fixed arguments (--arg), checked when packing
// so that a package that could never start its program is not written. The
// folders the launcher puts in ({APP_DIR}, {EXE_DIR}) and the package's own
// path are unknown until it starts: each is counted at the longest the
// system documents for it, so a package that passes starts wherever it is
// put (the caller's own arguments come on top, and are the caller's to
// keep short).
#pragma once

#include "pack/package/entry_settings.h"

#include <cstdint>
#include <string>

namespace onefile {

enum : uint64_t {
    // CreateProcessW: the command line holds at most 32,767 UTF-16 units,
    // its final null included.
    windows_command_line_limit = 32767,
    // MAX_PATH: the longest path of a folder without long-path support;
    // the package's folder, and each {APP_DIR} and {EXE_DIR}, is counted so.
    windows_worst_folder = 260,
    // MAX_ARG_STRLEN (32 pages of 4 KiB): one argument or variable, its
    // final null included.
    linux_argument_limit = 131072,
    // PATH_MAX: each {APP_DIR} and {EXE_DIR}, and the program's path.
    linux_worst_folder = 4096,
    // ARG_MAX is a quarter of the stack's limit, 2 MiB with the usual
    // 8 MiB: the package's arguments and variables may take 1.5 MiB of it,
    // the caller's environment and arguments the rest.
    linux_arguments_budget = 1536 * 1024,
};

// The command line the launcher makes (the package's path, then each
// fixed argument, quoted as it quotes them), at its longest; a pack_error
// past windows_command_line_limit. package_name: the output's file name.
void check_windows_command_line(const entry_request& entry, const std::u16string& package_name);

// Each fixed argument under linux_argument_limit, and the program's path,
// the fixed arguments and the package's variables (with their pointers)
// within linux_arguments_budget; a pack_error otherwise.
void check_linux_arguments(const entry_request& entry);

} // namespace onefile
