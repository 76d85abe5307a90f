// Resource 29 of a package packed with --cache, and the completion record
// the launcher writes last into a cache folder it has filled.
//
// Resource 29 (little-endian):
//
//   "OFCACHE" version          8 bytes; version '1' or '2'
//   digest                     16 bytes: the first half of the SHA-256 of the record stream
//                              (in a Linux package with links, of the record stream then
//                              section 35: linux_links.h)
//   u32 template units, then the folder template (UTF-16, no NUL)
//   u32 program units, then the first record's name (UTF-16, no NUL)
//   u32 directory count, then per directory: u16 units, its path below the
//       folder ('\' separated, empty for the folder itself)
//   u32 file count, then per file: u32 directory index, u16 units, its name
//       inside that directory, u64 size, and in version 2 the u64 XXH64 of
//       its content
//
// Each name appears once, with the size and hash its last record gives it.
// The packer writes version 2; the launcher reads both.
//
// Completion record, the file ".onefile-complete" in a complete cache folder:
//
//   "OFCACHE2", digest (16 bytes), u64 boot identity     32 bytes
//   "OFCACHE1", digest                                    24 bytes (earlier launchers)
//
// The boot identity names the boot of the machine in which the folder was
// last known good (launcher/cache/boot.h); 0 for a version 1 record.
#pragma once

#include "format/record_names.h"

#include <stddef.h>
#include <stdint.h>

// The completion record's file name; "L" ONEFILE_... makes it wide. No
// packed file may take it in a package packed with --cache.
#define ONEFILE_COMPLETION_RECORD_NAME ".onefile-complete"

namespace onefile {

enum : uint32_t {
    cache_magic_size = 8,
    cache_digest_size = 16,
    // Units of the folder template, without a 0 unit, are fewer than this:
    // the launcher expands it into a path buffer.
    cache_template_capacity = unpacked_path_capacity,
    // A folder's path below the cache folder, a file's name, and the two
    // joined with '\', each fit a program path (with its 0 unit).
    cache_path_capacity = program_path_capacity,
    // Directories the launcher's check keeps lengths for, at most.
    cache_directory_limit = 0x10000,
    completion_record_size_v1 = cache_magic_size + cache_digest_size,
    completion_record_size = completion_record_size_v1 + 8,
};

// "OFCACHE" and the version that has content hashes; version 1 is '1'.
inline constexpr char cache_magic[cache_magic_size] = {'O', 'F', 'C', 'A', 'C', 'H', 'E', '2'};

// Resource 29, checked: every field lies inside the resource, and pointers
// point into it.
struct cache_settings_view {
    int version;                          // 1 or 2
    const unsigned char* digest;          // cache_digest_size bytes
    const unsigned char* folder_template; // template_units UTF-16LE units, none 0
    uint32_t template_units;
    const unsigned char* program_name;    // program_units UTF-16LE units, none 0
    uint32_t program_units;
    const unsigned char* directories;     // directory_count rows
    uint32_t directory_count;
    const unsigned char* files;           // file_count rows
    uint32_t file_count;
};

// Parses resource 29 (size bytes). True when it is well formed:
//   - magic and version; digest; the template (1 to cache_template_capacity - 1
//     units) and the program name (1 to cache_path_capacity - 1 units), no 0 unit in either;
//   - directories: at most cache_directory_limit, each path under cache_path_capacity units;
//   - files: at least one; each names a directory that exists, has a name
//     of at least one unit, and the directory's path, '\' and the name fit
//     cache_path_capacity with a 0 unit;
//   - nothing after the last file.
// The template's own rules (its tokens, {DIGEST}) are the launcher's to check.
// scratch holds cache_directory_limit units: the directories' lengths, for
// the files' check (the caller's, so that nothing here needs a heap).
bool parse_cache_settings(const unsigned char* data, uint64_t size, cache_settings_view* view, uint16_t* scratch);

// A directory row: its path.
struct cache_directory_row {
    const unsigned char* path;  // units UTF-16LE units
    uint32_t units;
    const unsigned char* next;  // the next row
};

// A file row: its directory, name, size and (version 2) content hash.
struct cache_file_row {
    uint32_t directory;
    const unsigned char* name;  // units UTF-16LE units
    uint32_t units;
    uint64_t size;
    uint64_t hash;              // 0 in version 1
    const unsigned char* next;  // the next row
};

// Rows of a parsed view (row is view.directories / view.files or a row's next).
cache_directory_row read_cache_directory_row(const unsigned char* row);
cache_file_row read_cache_file_row(const cache_settings_view& view, const unsigned char* row);

// Writes the completion record for digest and boot (completion_record_size bytes).
void make_completion_record(unsigned char* record, const unsigned char* digest, uint64_t boot);

// Whether record (length bytes, as read from the file) is a completion record,
// of either version, for digest; *boot is its boot identity (0 for version 1).
bool read_completion_record(const unsigned char* record, size_t length, const unsigned char* digest,
                            uint64_t* boot);

} // namespace onefile
