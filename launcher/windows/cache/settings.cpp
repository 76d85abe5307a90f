#include "launcher/windows/cache/settings.h"

#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "launcher/common/path_tokens.h"
#include "launcher/windows/package/resources.h"

#include <windows.h>

#include <string.h>

cache_settings_record cache_settings;

// Copies units UTF-16LE units of a resource text into text and ends it
// with a NUL (the caller has checked that it fits).
static void copy_cache_text(wchar_t* text, const unsigned char* units_bytes, uint32_t units)
{
    for (uint32_t i = 0; i < units; i++) {
        text[i] = (wchar_t)onefile::get_u16(units_bytes + 2 * i);
    }
    text[units] = 0;
}

// Writes the template with every {DIGEST} replaced by the digest's text.
static bool substitute_digest(const wchar_t* source)
{
    uint32_t length = 0;
    while (*source != 0) {
        const wchar_t* piece = source;
        uint32_t piece_length = 1;
        // Matched wherever it stands, ignoring the case of A-Z, before the
        // template is read (system/templates.cpp): Windows knows the
        // digest only here, Linux as a token like the others.
        size_t token_length = onefile::token_at_start(source, onefile::token_digest);
        if (token_length != 0) {
            piece = cache_settings.digest_text;
            piece_length = cache_digest_text_capacity - 1;
            source += token_length;
        } else {
            source++;
        }
        if (length + piece_length >= path_capacity) {
            return false;
        }
        memcpy(cache_settings.folder_template + length, piece, piece_length * sizeof(wchar_t));
        length += piece_length;
    }
    cache_settings.folder_template[length] = 0;
    return true;
}

// The part of the raw template the launcher does not check: the leading
// token, the drive or the server's share.
static bool set_root_template(const wchar_t* raw)
{
    size_t length = 0;
    if (raw[0] == L'{') {
        const wchar_t* close = wcschr(raw, L'}');
        if (close == NULL) {
            return false;
        }
        length = (size_t)(close - raw) + 1;
    } else if (raw[0] == L'\\' && raw[1] == L'\\') {
        const wchar_t* server_end = wcschr(raw + 2, L'\\');
        const wchar_t* share_end = server_end != NULL ? wcschr(server_end + 1, L'\\') : NULL;
        if (server_end == NULL || share_end == NULL || server_end == raw + 2 || share_end == server_end + 1) {
            return false;
        }
        length = (size_t)(share_end - raw);
    } else if (raw[0] != 0 && raw[1] == L':' && raw[2] == L'\\') {
        length = 2;
    } else {
        return false;
    }
    memcpy(cache_settings.root_template, raw, length * sizeof(wchar_t));
    cache_settings.root_template[length] = 0;
    return true;
}

static bool parse_settings(const unsigned char* data, uint64_t size)
{
    // The directories' lengths, for the check of the file rows.
    static uint16_t directory_units[onefile::cache_directory_limit];
    onefile::cache_settings_view& resource = cache_settings.resource;
    if (!onefile::parse_cache_settings(data, size, &resource, directory_units)) {
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < cache_digest_size; i++) {
        cache_settings.digest_text[2 * i] = (wchar_t)hex[resource.digest[i] >> 4];
        cache_settings.digest_text[2 * i + 1] = (wchar_t)hex[resource.digest[i] & 15];
    }
    cache_settings.digest_text[2 * cache_digest_size] = 0;

    // Both texts fit their buffers: the format's limits are the buffers'.
    static wchar_t raw_template[path_capacity];
    copy_cache_text(raw_template, resource.folder_template, resource.template_units);
    copy_cache_text(cache_settings.program_name, resource.program_name, resource.program_units);
    return substitute_digest(raw_template) && set_root_template(raw_template);
}

bool load_cache_settings()
{
    package_resource resource;
    if (!find_package_resource(onefile::cache_settings_resource_id, &resource)) {
        return false;
    }
    return resource.bytes != NULL && parse_settings(resource.bytes, resource.size);
}
