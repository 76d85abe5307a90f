/*
 * Decides whether a cache folder holds each of the package's files with its packed size, without
 * reading any content. The resource's file rows go into an open-addressing table keyed by
 * directory index and name; each package directory is then listed once, and every plain entry is
 * looked up there, counting the entries whose size matches exactly. The folder is complete only
 * when every directory could be listed and the count equals the package's file count. One static
 * path buffer serves every call, rebuilt for each directory.
 */
#include "launcher/windows/cache/check.h"

#include "format/cache_settings.h"
#include "format/little_endian.h"
#include "launcher/windows/cache/settings.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/system/paths.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Holds the folder's long-form root; for each directory, its relative path and "\*" are written
// after root_length.
static wchar_t listing_path[long_path_capacity];

// The package's files in an open-addressing table keyed by (directory,
// name); a slot holds the file's offset in the resource plus one, 0 when
// empty. Freed after each check.
struct file_table {
    uint32_t* slots;
    // The slot count is a power of two, so slot count minus one wraps probe indices.
    uint32_t mask;
};

// FNV-1a over UTF-16 units, seeded with the directory. It must give the same value as
// resource_name_hash for equal names: one places rows, the other finds them.
static uint32_t name_hash(uint32_t directory, const wchar_t* name, uint32_t units)
{
    uint32_t hash = 2166136261u ^ directory;
    for (uint32_t i = 0; i < units; i++) {
        hash = (hash ^ (uint16_t)name[i]) * 16777619u;
    }
    return hash;
}

static uint32_t resource_name_hash(uint32_t directory, const unsigned char* name, uint32_t units)
{
    uint32_t hash = 2166136261u ^ directory;
    for (uint32_t i = 0; i < units; i++) {
        hash = (hash ^ onefile::get_u16(name + 2 * i)) * 16777619u;
    }
    return hash;
}

static bool build_file_table(file_table* table)
{
    uint64_t slots = 16;
    const onefile::cache_settings_view& resource = cache_settings.resource;
    // The table holds at least twice the file count and at least 16 slots. For 20 files: 16, then
    // 32, then 64, since 32 < 40. At most half the slots are full, so every probe reaches an empty
    // slot.
    while (slots < 2 * (uint64_t)resource.file_count) {
        slots *= 2;
    }
    table->slots = (uint32_t*)calloc((size_t)slots, sizeof(uint32_t));
    if (table->slots == NULL) {
        return false;
    }
    table->mask = (uint32_t)(slots - 1);
    const unsigned char* row = resource.files;
    for (uint32_t i = 0; i < resource.file_count; i++) {
        onefile::cache_file_row file = onefile::read_cache_file_row(resource, row);
        uint32_t slot = resource_name_hash(file.directory, file.name, file.units) & table->mask;
        while (table->slots[slot] != 0) {
            slot = (slot + 1) & table->mask;
        }
        // Plus one keeps 0 as the empty marker: the row at offset 0 is stored as 1.
        table->slots[slot] = (uint32_t)(row - resource.files) + 1;
        row = file.next;
    }
    return true;
}

// The package's size of (directory, name), or false when it has no such file.
static bool find_file_size(const file_table* table, uint32_t directory, const wchar_t* name, uint64_t* size)
{
    uint32_t units = (uint32_t)wcslen(name);
    uint32_t slot = name_hash(directory, name, units) & table->mask;
    // An empty slot ends the probe chain: the name is not in the package.
    for (; table->slots[slot] != 0; slot = (slot + 1) & table->mask) {
        const onefile::cache_settings_view& resource = cache_settings.resource;
        onefile::cache_file_row file = onefile::read_cache_file_row(resource, resource.files + table->slots[slot] - 1);
        // Another file whose hash fell on this chain.
        if (file.directory != directory || file.units != units) {
            continue;
        }
        uint32_t i = 0;
        while (i < units && onefile::get_u16(file.name + 2 * i) == (uint16_t)name[i]) {
            i++;
        }
        if (i == units) {
            *size = file.size;
            return true;
        }
    }
    return false;
}

// Lists one package directory and counts the files that are there with
// their packed size.
static bool count_directory(const file_table* table, size_t root_length, uint32_t directory,
                            const onefile::cache_directory_row& row, uint32_t* matched)
{
    size_t length = root_length;
    // A row with no units is the folder itself.
    if (row.units > 0) {
        listing_path[length++] = L'\\';
        for (uint32_t i = 0; i < row.units; i++) {
            listing_path[length++] = (wchar_t)onefile::get_u16(row.path + 2 * i);
        }
    }
    // Copies "\*" together with its NUL.
    memcpy(listing_path + length, L"\\*", 3 * sizeof(wchar_t));

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(listing_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // A missing or unlistable directory makes the whole folder incomplete.
        return false;
    }
    do {
        // A directory or a link standing where a file was is not that file.
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        uint64_t packed_size;
        uint64_t size = ((uint64_t)entry.nFileSizeHigh << 32) | entry.nFileSizeLow;
        if (find_file_size(table, directory, entry.cFileName, &packed_size) && packed_size == size) {
            (*matched)++;
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
}

bool cache_folder_is_complete(const wchar_t* folder)
{
    size_t root_length;
    if (!set_long_form_path(listing_path, folder, &root_length)) {
        return false;
    }
    file_table table;
    // Allocation failure counts as incomplete.
    if (!build_file_table(&table)) {
        return false;
    }
    // Names within one directory are unique, so a file is counted at most
    // once; extra files the program made are passed over.
    uint32_t matched = 0;
    bool listed = true;
    const onefile::cache_settings_view& resource = cache_settings.resource;
    const unsigned char* row = resource.directories;
    for (uint32_t directory = 0; listed && directory < resource.directory_count; directory++) {
        onefile::cache_directory_row directory_row = onefile::read_cache_directory_row(row);
        listed = count_directory(&table, root_length, directory, directory_row, &matched);
        row = directory_row.next;
    }
    free(table.slots);
    // For example, with 3 packed files of which 2 are present at their packed size, 2 != 3 gives
    // false. Extra files are never in the table, so they never raise the count.
    return listed && matched == resource.file_count;
}
