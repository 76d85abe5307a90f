// What a package target is to the rest of the packer: which files it
// takes, its packing run (the program it takes, the stub it finds and
// checks, what it refuses, how it writes the package), its packages read
// back for --list and --extract, and its default stubs for --help. Each target lives in a room of its own
// (targets/windows/, targets/linux/) and is listed once (pack/target_list).
#pragma once

#include "pack/front/pack_request.h"
#include "pack/front/pack_run.h"
#include "pack/front/stub_places.h"
#include "pack/package/attached_data_reader.h"
#include "pack/support/file_io.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onefile {

// What becomes of an extracted file's mode: a Windows package's files keep
// the mode they are made with (as the packer makes its own files: 0777
// less the umask); a Linux package's are made executable or not by their
// mode byte.
enum class file_mode_rule { as_made, executable, not_executable };

// A package opened by the target that wrote it: where its attached data
// lies, and what the target adds to --list and --extract. The files
// themselves are read by package_contents, the same way for every target.
class opened_package {
public:
    virtual ~opened_package() = default;

    std::unique_ptr<input_file> file;
    uint64_t attached_offset = 0;
    uint64_t attached_size = 0;

    // --list, for each file as the reader reaches it (its content not yet
    // read), then once after the last one with the count.
    virtual void list_file(const attached_record& record, attached_data_reader& reader, std::FILE* out) = 0;
    virtual void list_files_end(uint64_t files, std::FILE* out) = 0;
    // --list, after the totals: the target's own lines, then the program
    // entry settings it holds (printed by package_contents), then the
    // lines that follow those.
    virtual void list_settings(uint64_t files, std::FILE* out) = 0;
    virtual std::optional<std::vector<unsigned char>> entry_settings() = 0;
    virtual void list_last(std::FILE* /*out*/) {}
    // --extract: once the files are counted, before any is written (a
    // package that does not hold together is refused here); then the mode
    // of each file by its place in the package.
    virtual void check_file_count(uint64_t /*files*/) {}
    // The symbolic links (name, target) the package makes after its files,
    // checked; a Linux package's alone has any.
    virtual std::vector<std::pair<std::u16string, std::u16string>> links() const { return {}; }
    virtual file_mode_rule mode_of(uint64_t /*index*/) const { return file_mode_rule::as_made; }
};

struct package_target {
    // Whether a file whose first bytes are `start` is for this target: its
    // program for a packing run, its package for --list and --extract.
    // Null for the one target that takes every file no other takes.
    bool (*takes_file)(const unsigned char* start, size_t length);
    // The whole run for a request whose program is for this target, with
    // the front's parts (front/) given the target's path style
    // (package/path_style.h); throws pack_error for bad input, usage_error
    // for an option value that cannot be used.
    pack_result (*pack)(const pack_request& request, const pack_events& events);
    // The package in `file` (taken by takes_file); throws pack_error when
    // it holds no packed files or does not hold together.
    std::unique_ptr<opened_package> (*open_package)(std::unique_ptr<input_file> file);
    std::vector<default_stub_kind> (*default_stubs)();
    // Whether a program that is a script ("#!") is for this target.
    bool runs_scripts;
};

} // namespace onefile
