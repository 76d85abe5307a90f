// What may stand at the output's name before a run writes there: nothing,
// a regular file (replaced), or a symbolic link (replaced itself). Anything
// else is refused before any work, and left as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Refuses (pack_error, one line) an output that is a folder, a FIFO, a
// device, a socket or anything else that is not a regular file, and a
// symbolic link to a folder. For a symbolic link to anything else returns
// the note that the link itself is replaced.
std::optional<std::string> check_output_place(const std::filesystem::path& output);

// Refuses (pack_error) a regular file at the output that is no program
// (it does not start as a PE image, "MZ", or an ELF file does), unless
// force (--force): a package replaces an earlier package or program, not a
// document given as -o by mistake.
void check_output_replaceable(const std::filesystem::path& output, bool force);

// Right before the package is written: the place checked again, the output
// not the stub itself, its folder there. Throws pack_error.
void check_output_before_writing(const std::filesystem::path& output, const std::filesystem::path& stub);

// A warning when the output's name does not end in ".exe" (any case).
std::optional<std::string> output_name_warning(const std::filesystem::path& output);

} // namespace onefile
