// Section 29 of a Linux package (the same bytes as a Windows package's
// resource 29, format/cache_settings.h): the digest, the folder template,
// the program's name and the rows of packed folders and files. Checked
// once, the texts taken over into UTF-8, the rows read in place.
#pragma once

#include "launcher/linux/base/text.h"

#include "format/cache_settings.h"
#include "launcher/linux/cache/sizes.h"

#include <stddef.h>
#include <stdint.h>

enum {
    cache_digest_text_size = 2 * onefile::cache_digest_size,
};

struct linux_cache_settings {
    onefile::cache_settings_view resource;
    char digest_text[cache_digest_text_size + 1];  // lower-case hex, as the Windows launcher writes it
    char folder_template[cache_path_capacity];     // UTF-8, '\' or '/' between folders
    char program_name[cache_path_capacity];        // UTF-8, '/' between folders
};

extern linux_cache_settings cache_settings;

// True when the section is well formed and its texts fit; cache_settings
// then holds it (pointing into data, which must stay mapped).
bool load_cache_settings(const unsigned char* data, uint64_t length);

// UTF-16LE bytes (units of them) as UTF-8 with a 0 byte, into out
// (capacity bytes with the 0), by the conversion the stub writes unpacked
// names with, so that the names checked here are the names it made. False
// when it does not fit.
inline bool cache_utf8(const unsigned char* units, size_t count, char* out, size_t capacity)
{
    return utf16_to_utf8(units, count, true, out, capacity) >= 0;
}
