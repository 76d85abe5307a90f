// Reading section 29 into cache_settings.
#include "launcher/linux/cache/settings.h"

#include "format/little_endian.h"

linux_cache_settings cache_settings;

bool cache_utf8(const unsigned char* units, size_t count, char* out, size_t capacity)
{
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        uint32_t code = onefile::get_u16(units + 2 * i);
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count) {
            uint32_t low = onefile::get_u16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        unsigned char encoded[4];
        size_t size;
        if (code < 0x80) {
            encoded[0] = (unsigned char)code;
            size = 1;
        } else if (code < 0x800) {
            encoded[0] = (unsigned char)(0xC0 | (code >> 6));
            encoded[1] = (unsigned char)(0x80 | (code & 0x3F));
            size = 2;
        } else if (code < 0x10000) {
            encoded[0] = (unsigned char)(0xE0 | (code >> 12));
            encoded[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            encoded[2] = (unsigned char)(0x80 | (code & 0x3F));
            size = 3;
        } else {
            encoded[0] = (unsigned char)(0xF0 | (code >> 18));
            encoded[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
            encoded[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
            encoded[3] = (unsigned char)(0x80 | (code & 0x3F));
            size = 4;
        }
        if (length + size >= capacity) {
            return false;
        }
        for (size_t k = 0; k < size; k++) {
            out[length++] = (char)encoded[k];
        }
    }
    if (length >= capacity) {
        return false;
    }
    out[length] = 0;
    return true;
}

bool load_cache_settings(const unsigned char* data, uint64_t length)
{
    // The folders' lengths, for the check of the file rows.
    static uint16_t directory_units[onefile::cache_directory_limit];
    onefile::cache_settings_view& resource = cache_settings.resource;
    if (data == nullptr || !onefile::parse_cache_settings(data, length, &resource, directory_units)) {
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < onefile::cache_digest_size; i++) {
        cache_settings.digest_text[2 * i] = hex[resource.digest[i] >> 4];
        cache_settings.digest_text[2 * i + 1] = hex[resource.digest[i] & 15];
    }
    cache_settings.digest_text[cache_digest_text_size] = 0;
    if (!cache_utf8(resource.folder_template, resource.template_units, cache_settings.folder_template,
                    sizeof cache_settings.folder_template) ||
        !cache_utf8(resource.program_name, resource.program_units, cache_settings.program_name,
                    sizeof cache_settings.program_name)) {
        return false;
    }
    // The first record's name, '\' between its folders as in the package.
    for (char* at = cache_settings.program_name; *at != 0; at++) {
        if (*at == '\\') {
            *at = '/';
        }
    }
    return true;
}
