// The cache settings a package packed with --cache carries as resource 29:
// the folder template, the digest of its record stream and the list of its
// files with their sizes. Read once, straight from the mapped resource.
#pragma once

#include "launcher/state.h"

#include <stdint.h>

enum {
    cache_settings_resource_id = 29,
    cache_digest_size = 16,
    cache_digest_text_capacity = 2 * cache_digest_size + 1,
};

struct cache_settings_record {
    unsigned char digest[cache_digest_size];
    wchar_t digest_text[cache_digest_text_capacity];  // lower-case hex
    // The template with {DIGEST} already replaced by digest_text.
    wchar_t folder_template[path_capacity];
    // The folder the template starts in, not checked by the launcher: its
    // leading token ("{CACHE_DIR}"), drive ("C:") or share ("\\server\share").
    wchar_t root_template[path_capacity];
    // The first record's name: the program, relative to the folder.
    wchar_t program_name[child_path_capacity];
    const unsigned char* directories;  // u16 units + UTF-16 path, each
    uint32_t directory_count;
    const unsigned char* files;        // u32 directory, u16 units + UTF-16 name, u64 size[, u64 hash], each
    uint32_t file_count;
    // Version 2 ("OFCACHE2") has each file's XXH64 after its size; a row
    // then ends 16 bytes after its name, else 8.
    bool has_content_hashes;
    uint32_t file_row_tail;
};

extern cache_settings_record cache_settings;

// The size of the file row at row, and the next row.
inline uint32_t cache_file_row_size(const unsigned char* row)
{
    return 6 + 2 * (uint32_t)(row[4] | (row[5] << 8)) + cache_settings.file_row_tail;
}

// True when resource 29 is there and well formed; cache_settings then
// holds it. Every count and length in it is checked against the resource's
// size and against the buffers it is copied into or joined in: a folder
// path below the cache folder, a file name, and the two joined, each fit a
// child path (child_path_capacity units with the NUL). A package without it, or with a damaged one, runs as packages
// without --cache do.
bool load_cache_settings();

// Little-endian fields of the resource, which need not be aligned.
uint16_t cache_u16(const unsigned char* bytes);
uint32_t cache_u32(const unsigned char* bytes);
uint64_t cache_u64(const unsigned char* bytes);
