// The packer's temporary files (an output written beside its final name,
// the compressed data on its way into it): every one is known here for
// as long as it exists, so that an interrupted run removes them, and each
// is locked by the run that writes it, so that a later run can tell a
// file left by a run that died from one a running pack still owns.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

// The name of a temporary file for `final_path`: "<final name>.<purpose>-"
// and eight hex digits. `purpose` is one of temporary_purposes.
extern const char* const temporary_purposes[2];

// From now on, SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing
// the console on Windows) remove every registered temporary file and end
// the process as the signal would have (exit status 0xC000013A on
// Windows). Call first thing in main, before any thread is started.
void remove_temporary_files_on_interrupt();

// Creates `path` new and locks it. Runs under the registry's lock, so an
// interruption either sees the file registered or sees no file.
// Returns the open descriptor for writing (a C runtime descriptor on
// Windows); throws pack_error.
int create_registered_temporary(const std::filesystem::path& path);

// Renames a registered temporary file to `final_path` and forgets it.
void commit_registered_temporary(const std::filesystem::path& path, const std::filesystem::path& final_path);

// Removes a registered temporary file (when a run fails) and forgets it.
void remove_registered_temporary(const std::filesystem::path& path);

// Removes the temporary files of ours beside `final_path` that were left
// by runs that ended without cleaning up: files named like ours, last
// written before `run_start` (less a margin for coarse file times), that
// no running pack holds locked. Returns
// the names removed.
std::vector<std::filesystem::path> remove_stale_temporary_files(const std::filesystem::path& final_path,
                                                                std::time_t run_start);

} // namespace onefile
