/*
 * Finds resource 29 and checks it into the global cache_settings. load_cache_settings locates it
 * (type 10, raw data) in the launcher's own image, and parse_settings walks it with a
 * settings_cursor in a fixed order: magic and version, 16-byte digest, folder template, program
 * name, directory table, file table. take checks each length against the bytes left, and take_text
 * also checks it against the buffer it fills. Directory and file rows are not copied; only
 * pointers to their start are kept. The digest text is written before the template is read,
 * because substitute_digest copies it in.
 */
#include "launcher/cache/settings.h"

#include <windows.h>

#include <string.h>

cache_settings_record cache_settings;

// The last character is the version: 1 without content hashes, 2 with.
static const unsigned char settings_magic[7] = {'O', 'F', 'C', 'A', 'C', 'H', 'E'};
static const wchar_t digest_token[] = L"{DIGEST}";

uint16_t cache_u16(const unsigned char* bytes)
{
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

uint32_t cache_u32(const unsigned char* bytes)
{
    return (uint32_t)cache_u16(bytes) | ((uint32_t)cache_u16(bytes + 2) << 16);
}

uint64_t cache_u64(const unsigned char* bytes)
{
    return (uint64_t)cache_u32(bytes) | ((uint64_t)cache_u32(bytes + 4) << 32);
}

// A bounds-checked walk over the resource's bytes.
struct settings_cursor {
    const unsigned char* at;
    const unsigned char* end;
};

static bool take(settings_cursor* cursor, uint64_t count, const unsigned char** field)
{
    // The remaining byte count is compared, not a moved pointer, so a huge count cannot overflow;
    // with 3 bytes left, a count of 4 fails and the cursor stays put.
    if ((uint64_t)(cursor->end - cursor->at) < count) {
        return false;
    }
    *field = cursor->at;
    cursor->at += count;
    return true;
}

// Copies `units` UTF-16 units into text (capacity counts the NUL).
static bool take_text(settings_cursor* cursor, uint32_t units, wchar_t* text, uint32_t capacity)
{
    const unsigned char* bytes;
    // One unit must stay free for the NUL: a capacity of 10 accepts at most 9 units.
    if (units >= capacity || !take(cursor, 2 * (uint64_t)units, &bytes)) {
        return false;
    }
    for (uint32_t i = 0; i < units; i++) {
        text[i] = (wchar_t)cache_u16(bytes + 2 * i);
        // An embedded NUL would make the string shorter than its stored count, which later length
        // checks rely on.
        if (text[i] == 0) {
            return false;
        }
    }
    text[units] = 0;
    return true;
}

static bool is_digest_token(const wchar_t* text)
{
    // Lower-case letters are folded up, so "{digest}" matches too. A shorter text stops at its
    // NUL, which differs from every token unit, so nothing past the string is read.
    for (int i = 0; digest_token[i] != 0; i++) {
        wchar_t unit = text[i];
        if (unit >= L'a' && unit <= L'z') {
            unit = (wchar_t)(unit - L'a' + L'A');
        }
        if (unit != digest_token[i]) {
            return false;
        }
    }
    return true;
}

// Writes the template with every {DIGEST} replaced by the digest's text.
static bool substitute_digest(const wchar_t* source)
{
    uint32_t length = 0;
    const uint32_t token_length = (uint32_t)(sizeof digest_token / sizeof digest_token[0]) - 1;
    while (*source != 0) {
        const wchar_t* piece = source;
        uint32_t piece_length = 1;
        // A token is replaced by the 32 hex units; every other unit is copied one at a time.
        if (is_digest_token(source)) {
            piece = cache_settings.digest_text;
            piece_length = cache_digest_text_capacity - 1;
            source += token_length;
        } else {
            source++;
        }
        // ">=" keeps one unit for the NUL.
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
    // "{CACHE_DIR}\app" keeps "{CACHE_DIR}" (11 units), "\\srv\share\app" keeps "\\srv\share", and
    // "C:\app" keeps "C:".
    if (raw[0] == L'{') {
        const wchar_t* close = wcschr(raw, L'}');
        if (close == NULL) {
            return false;
        }
        length = (size_t)(close - raw) + 1;
    } else if (raw[0] == L'\\' && raw[1] == L'\\') {
        const wchar_t* server_end = wcschr(raw + 2, L'\\');
        const wchar_t* share_end = server_end != NULL ? wcschr(server_end + 1, L'\\') : NULL;
        // Empty server or share names fail, as does a share with no backslash after it.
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
    settings_cursor cursor = {data, data + size};
    const unsigned char* field;
    // 7 magic bytes plus a version character, '1' or '2'.
    if (!take(&cursor, sizeof settings_magic + 1, &field) || memcmp(field, settings_magic, sizeof settings_magic) != 0 ||
        (field[7] != '1' && field[7] != '2')) {
        return false;
    }
    cache_settings.has_content_hashes = field[7] == '2';
    // The tail is the 8-byte size, plus the 8-byte content hash in version 2.
    cache_settings.file_row_tail = cache_settings.has_content_hashes ? 16 : 8;
    if (!take(&cursor, cache_digest_size, &field)) {
        return false;
    }
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < cache_digest_size; i++) {
        cache_settings.digest[i] = field[i];
        // Byte 0xa7 becomes "a7".
        cache_settings.digest_text[2 * i] = (wchar_t)hex[field[i] >> 4];
        cache_settings.digest_text[2 * i + 1] = (wchar_t)hex[field[i] & 15];
    }
    cache_settings.digest_text[2 * cache_digest_size] = 0;

    static wchar_t raw_template[path_capacity];
    // Each text field is a 4-byte unit count followed by that many UTF-16 units.
    if (!take(&cursor, 4, &field) || !take_text(&cursor, cache_u32(field), raw_template, path_capacity) ||
        !substitute_digest(raw_template) || !set_root_template(raw_template)) {
        return false;
    }
    if (!take(&cursor, 4, &field) ||
        !take_text(&cursor, cache_u32(field), cache_settings.program_name, child_path_capacity) ||
        cache_settings.program_name[0] == 0) {
        return false;
    }

    if (!take(&cursor, 4, &field)) {
        return false;
    }
    cache_settings.directory_count = cache_u32(field);
    cache_settings.directories = cursor.at;
    // Each directory's length, for the file rows' check below; bounded by
    // the resource's size (two bytes at least per directory).
    if (cache_settings.directory_count > (uint64_t)(cursor.end - cursor.at) / 2) {
        return false;
    }
    // Each directory's length is recorded so that each file row can be checked for fit once its
    // directory is joined to it.
    static uint16_t directory_units[0x10000];
    const uint32_t remembered_directories = sizeof directory_units / sizeof directory_units[0];
    for (uint32_t i = 0; i < cache_settings.directory_count; i++) {
        if (!take(&cursor, 2, &field) || cache_u16(field) >= child_path_capacity ||
            !take(&cursor, 2 * (uint64_t)cache_u16(field), &field)) {
            return false;
        }
        if (i < remembered_directories) {
            directory_units[i] = cache_u16(field - 2);
        }
    }
    // Counts above 65536 can pass the loop, but their lengths were not recorded, so they are
    // rejected here.
    if (cache_settings.directory_count > remembered_directories) {
        return false;
    }
    if (!take(&cursor, 4, &field)) {
        return false;
    }
    cache_settings.file_count = cache_u32(field);
    cache_settings.files = cursor.at;
    for (uint32_t i = 0; i < cache_settings.file_count; i++) {
        // The directory index must be below the count and the name non-empty. The directory, a
        // backslash and the name must fit with the NUL: 10 + 1 + 5 units needs a capacity of at
        // least 17.
        if (!take(&cursor, 6, &field) || cache_u32(field) >= cache_settings.directory_count ||
            cache_u16(field + 4) == 0 ||
            directory_units[cache_u32(field)] + 1u + cache_u16(field + 4) >= child_path_capacity ||
            !take(&cursor, 2 * (uint64_t)cache_u16(field + 4) + cache_settings.file_row_tail, &field)) {
            return false;
        }
    }
    // At least one file, the program, and no trailing bytes.
    return cache_settings.file_count > 0 && cursor.at == cursor.end;
}

bool load_cache_settings()
{
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(cache_settings_resource_id), MAKEINTRESOURCEW(10));
    if (found == NULL) {
        return false;
    }
    DWORD size = SizeofResource(NULL, found);
    HGLOBAL loaded = LoadResource(NULL, found);
    const unsigned char* data = loaded != NULL ? (const unsigned char*)LockResource(loaded) : NULL;
    // The data stays in the mapped image without being copied, so the directories and files
    // pointers read from it stay valid.
    return data != NULL && parse_settings(data, size);
}
