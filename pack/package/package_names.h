// Rules for the names stored in a package. The launcher joins each name,
// unchecked, to its target folder and creates the file there, so every
// name that it would refuse, that Windows cannot create or that would land
// outside the target folder is caught here, before anything is written.
#pragma once

#include "format/record_names.h"
#include "pack/package/attached_data.h"

#include <optional>
#include <string>
#include <vector>

namespace onefile {

enum : size_t {
    // The launcher's limits (format/record_names.h): a name's units, and
    // its path buffers, terminating 0 included: any unpacked file's path,
    // and the path of the program it starts.
    longest_name_units = longest_record_name,
    path_buffer_units = unpacked_path_capacity,
    program_path_buffer_units = program_path_capacity,
    // MAX_PATH, terminating 0 included: the longest path a program that
    // is not long-path aware can open is 259 characters.
    max_path_units = 260,
};

// Why Windows or the launcher cannot take `name` ('\' separated), or
// nothing when the name is fine.
std::optional<std::string> name_refusal(const std::u16string& name);

// Why the launcher itself would refuse `name` as it reads a package
// (format/record_names.h: absolute, drive-qualified, any ':', a '.' or '..'
// component, '\' or '/' separated), or nothing when it would unpack it.
// The launcher checks no more than this; name_refusal is the packer's
// stricter rule.
std::optional<std::string> launcher_refusal(const std::u16string& name);

// Refuses (pack_error naming the file) names that name_refusal rejects,
// the same name twice, names that differ only in letter case, and a file
// name that is also another file's folder, ignoring case.
void check_package_names(const std::vector<package_entry>& entries);

// The same for a Linux package, whose files land on a Linux file system:
// only what the launcher refuses or the format cannot carry (':', a '.'
// or '..' component, an empty component, a name too long), the same name
// twice, and a file name that is also another file's folder. Letter case
// counts, and Windows' own refusals (devices, '<', '?', a trailing dot...)
// do not apply.
void check_linux_package_names(const std::vector<package_entry>& entries);

// The temporary folder the launcher typically unpacks into, as Windows
// gives it to a user with a 20-character name, with the launcher's
// per-run folder (format/run_names.h) of the longest process id and a
// current time.
extern const char16_t* const typical_target_folder;

// Warnings for names whose unpacked path would not fit the launcher's
// buffers under the typical target folder, with the figures, and for names
// whose path there reaches MAX_PATH (at most three named, then a count).
std::vector<std::string> path_length_warnings(const std::vector<package_entry>& entries);

} // namespace onefile
