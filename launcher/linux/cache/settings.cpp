// Reading section 29 into cache_settings.
#include "launcher/linux/cache/settings.h"

#include "format/little_endian.h"

// The one shared instance: load_cache_settings fills it, and the record and read-back code read
// its digest and rows.
linux_cache_settings cache_settings;

bool load_cache_settings(const unsigned char* data, uint64_t length)
{
    // The folders' lengths, for the check of the file rows.
    static uint16_t directory_units[onefile::cache_directory_limit];
    onefile::cache_settings_view& resource = cache_settings.resource;
    // On success, resource points into data. directory_units is only scratch space for the parse's
    // check of the file rows.
    if (data == nullptr || !onefile::parse_cache_settings(data, length, &resource, directory_units)) {
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    // Each digest byte becomes two digits, high half first: for example, 0x3f becomes "3f".
    for (uint32_t i = 0; i < onefile::cache_digest_size; i++) {
        cache_settings.digest_text[2 * i] = hex[resource.digest[i] >> 4];
        cache_settings.digest_text[2 * i + 1] = hex[resource.digest[i] & 15];
    }
    cache_settings.digest_text[cache_digest_text_size] = 0;
    // If either text does not fit, the load fails and cache_settings is left partly filled.
    if (!cache_utf8(resource.folder_template, resource.template_units, cache_settings.folder_template,
                    sizeof cache_settings.folder_template) ||
        !cache_utf8(resource.program_name, resource.program_units, cache_settings.program_name,
                    sizeof cache_settings.program_name)) {
        return false;
    }
    // The first record's name, '\' between its folders as in the package.
    for (char* at = cache_settings.program_name; *at != 0; at++) {
        // Only the program's name is changed, because the folder template is split on both '\' and
        // '/' when it is resolved.
        if (*at == '\\') {
            *at = '/';
        }
    }
    return true;
}
