// The cache settings a package packed with --cache carries as resource 29
// (its layout: format/cache_settings.h): the folder template, the digest of
// its record stream and the list of its files with their sizes. Read once,
// straight from the mapped resource.
#pragma once

#include "format/cache_settings.h"
#include "launcher/windows/base/state.h"

#include <stdint.h>

enum {
    cache_digest_size = onefile::cache_digest_size,
    cache_digest_text_capacity = 2 * cache_digest_size + 1,
};

struct cache_settings_record {
    // The checked resource: the digest and the directory and file rows
    // (onefile::read_cache_directory_row, onefile::read_cache_file_row).
    onefile::cache_settings_view resource;
    wchar_t digest_text[cache_digest_text_capacity];  // lower-case hex
    // The template with {DIGEST} already replaced by digest_text.
    wchar_t folder_template[path_capacity];
    // The folder the template starts in, not checked by the launcher: its
    // leading token ("{CACHE_DIR}"), drive ("C:") or share ("\\server\share").
    wchar_t root_template[path_capacity];
    // The first record's name: the program, relative to the folder.
    wchar_t program_name[child_path_capacity];
};

extern cache_settings_record cache_settings;

// True when resource 29 is there and well formed; cache_settings then
// holds it. Every count and length in it is checked against the resource's
// size and against the buffers it is copied into or joined in: a folder
// path below the cache folder, a file name, and the two joined, each fit a
// child path (child_path_capacity units with the NUL). A package without
// it, or with a damaged one, runs as packages without --cache do.
bool load_cache_settings();
