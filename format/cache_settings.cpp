/*
 * Checks resource 29 and builds a cache_settings_view whose pointers point into the caller's
 * bytes. Callers then walk the view's directory rows and file rows one at a time. The file also
 * writes and checks the completion record. parse_cache_settings takes every field through a
 * byte_cursor, so the row readers that follow do no bounds checks and are only for rows of a view
 * that parsed. While parsing, the caller's scratch array receives each directory's path length, so
 * each file's joined path can be measured without a heap. The version, taken from the magic's last
 * byte, decides whether file rows carry an 8-byte hash.
 */
#include "format/cache_settings.h"

#include "format/byte_cursor.h"
#include "format/little_endian.h"

namespace onefile {

namespace {

// A u32 count of units, then that many UTF-16 units, none of them 0:
// at least one and fewer than capacity.
bool take_text(byte_cursor* from, uint32_t capacity, const unsigned char** text, uint32_t* units)
{
    const unsigned char* field;
    if (!take_bytes(from, 4, &field)) {
        return false;
    }
    *units = get_u32(field);
    // Zero units, or capacity units or more, is refused before the 2 * units bytes are taken. The
    // byte count is computed in 64 bits.
    if (*units == 0 || *units >= capacity || !take_bytes(from, 2 * (uint64_t)*units, text)) {
        return false;
    }
    // Each unit is read little-endian at 2 * i, and a single 0 unit anywhere refuses the whole
    // text.
    for (uint32_t i = 0; i < *units; i++) {
        if (get_u16(*text + 2 * i) == 0) {
            return false;
        }
    }
    return true;
}

// After a file's name come a u64 size and, in version 2 only, a u64 hash: 8 or 16 bytes.
uint32_t file_row_tail(const cache_settings_view& view)
{
    return view.version == 2 ? 16 : 8;
}

} // namespace

bool parse_cache_settings(const unsigned char* data, uint64_t size, cache_settings_view* view, uint16_t* scratch)
{
    byte_cursor from = {data, data + size};
    const unsigned char* field;
    if (!take_bytes(&from, cache_magic_size, &field)) {
        return false;
    }
    // All but the last magic byte must match. The last byte is the version, accepted as '1' or '2'
    // even though cache_magic itself ends in '2'.
    for (uint32_t i = 0; i + 1 < cache_magic_size; i++) {
        if (field[i] != (unsigned char)cache_magic[i]) {
            return false;
        }
    }
    if (field[cache_magic_size - 1] != '1' && field[cache_magic_size - 1] != '2') {
        return false;
    }
    view->version = field[cache_magic_size - 1] - '0';
    if (!take_bytes(&from, cache_digest_size, &view->digest) ||
        !take_text(&from, cache_template_capacity, &view->folder_template, &view->template_units) ||
        !take_text(&from, cache_path_capacity, &view->program_name, &view->program_units)) {
        return false;
    }

    if (!take_bytes(&from, 4, &field)) {
        return false;
    }
    view->directory_count = get_u32(field);
    view->directories = from.at;
    // A count above the limit is refused before any directory is walked, because the loop writes
    // one scratch entry per directory and scratch holds only cache_directory_limit of them.
    if (view->directory_count > cache_directory_limit) {
        return false;
    }
    for (uint32_t i = 0; i < view->directory_count; i++) {
        if (!take_bytes(&from, 2, &field) || get_u16(field) >= cache_path_capacity ||
            !take_bytes(&from, 2 * (uint64_t)get_u16(field), &field)) {
            return false;
        }
        // field now points at the path (or, for an empty path, just past the length), so field - 2
        // is the row's u16 length. It is kept for the files' check.
        scratch[i] = get_u16(field - 2);
    }

    if (!take_bytes(&from, 4, &field)) {
        return false;
    }
    view->file_count = get_u32(field);
    view->files = from.at;
    for (uint32_t i = 0; i < view->file_count; i++) {
        if (!take_bytes(&from, 6, &field)) {
            return false;
        }
        uint32_t directory = get_u32(field);
        uint32_t units = get_u16(field + 4);
        // The index must name a parsed directory, which also keeps scratch reads in range. The
        // joined path must fit with its 0 unit. For example, with a capacity of 10 and a 4-unit
        // directory, a 4-unit name gives 4 + 1 + 4 = 9 < 10, while a 5-unit name is refused.
        if (directory >= view->directory_count || units == 0 ||
            scratch[directory] + 1u + units >= cache_path_capacity ||
            !take_bytes(&from, 2 * (uint64_t)units + file_row_tail(*view), &field)) {
            return false;
        }
    }
    // A resource with no files, or with any byte after the last file, is refused.
    return view->file_count > 0 && from.at == from.end;
}

// Reads without bounds checks; row must lie inside a view that parse_cache_settings accepted.
cache_directory_row read_cache_directory_row(const unsigned char* row)
{
    cache_directory_row directory;
    directory.units = get_u16(row);
    directory.path = row + 2;
    directory.next = directory.path + 2 * directory.units;
    return directory;
}

cache_file_row read_cache_file_row(const cache_settings_view& view, const unsigned char* row)
{
    cache_file_row file;
    file.directory = get_u32(row);
    file.units = get_u16(row + 4);
    file.name = row + 6;
    const unsigned char* tail = file.name + 2 * file.units;
    file.size = get_u64(tail);
    file.hash = view.version == 2 ? get_u64(tail + 8) : 0;
    file.next = tail + file_row_tail(view);
    return file;
}

// cache_magic ends in '2', so the record written is always the 32-byte version 2, with boot at
// offset 24.
void make_completion_record(unsigned char* record, const unsigned char* digest, uint64_t boot)
{
    for (uint32_t i = 0; i < cache_magic_size; i++) {
        record[i] = (unsigned char)cache_magic[i];
    }
    for (uint32_t i = 0; i < cache_digest_size; i++) {
        record[cache_magic_size + i] = digest[i];
    }
    put_u64(record + completion_record_size_v1, boot);
}

bool read_completion_record(const unsigned char* record, size_t length, const unsigned char* digest,
                            uint64_t* boot)
{
    // The length alone chooses the version: 32 bytes must read "OFCACHE2", 24 bytes "OFCACHE1",
    // and any other length is refused.
    if (length != completion_record_size && length != completion_record_size_v1) {
        return false;
    }
    const char version = length == completion_record_size ? '2' : '1';
    for (uint32_t i = 0; i + 1 < cache_magic_size; i++) {
        if (record[i] != (unsigned char)cache_magic[i]) {
            return false;
        }
    }
    if (record[cache_magic_size - 1] != (unsigned char)version) {
        return false;
    }
    for (uint32_t i = 0; i < cache_digest_size; i++) {
        if (record[cache_magic_size + i] != digest[i]) {
            return false;
        }
    }
    *boot = length == completion_record_size ? get_u64(record + completion_record_size_v1) : 0;
    return true;
}

} // namespace onefile
