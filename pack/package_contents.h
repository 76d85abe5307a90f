// What a packed executable holds, read without running it: the files in
// its attached data (through the same reader for every use, whatever the
// target) and what the target that wrote it adds (targets/target.h): the
// extra resources of a Windows package, the settings and file modes of a
// Linux package.
#pragma once

#include <cstdio>
#include <filesystem>

namespace onefile {

// Prints each file's size and name in package order (the first is the
// program), the totals and compression ratio, and the extra resources; for
// a Linux package each file's mode (x: executable), the target and the
// settings instead.
void list_package(const std::filesystem::path& package, std::FILE* out);

// Writes every file of the package under `folder` (created if missing).
// Every name is checked first, so a name the launcher would refuse stops
// the run before anything is written; nothing is ever written outside
// `folder`, not even through a symbolic link already inside it. A file
// that exists is replaced, as the launcher replaces it; a Linux package's
// files are made executable or not by their file modes. Returns the number
// of files written.
uint64_t extract_package(const std::filesystem::path& package, const std::filesystem::path& folder);

} // namespace onefile
