#include "launcher/cache/check.h"

#include "launcher/cache/settings.h"
#include "launcher/state.h"
#include "launcher/system/paths.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static wchar_t listing_path[long_path_capacity];

// The package's files in an open-addressing table keyed by (directory,
// name); a slot holds the file's offset in the resource plus one, 0 when
// empty. Freed after each check.
struct file_table {
    uint32_t* slots;
    uint32_t mask;
};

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
        hash = (hash ^ cache_u16(name + 2 * i)) * 16777619u;
    }
    return hash;
}

static bool build_file_table(file_table* table)
{
    uint64_t slots = 16;
    while (slots < 2 * (uint64_t)cache_settings.file_count) {
        slots *= 2;
    }
    table->slots = (uint32_t*)calloc((size_t)slots, sizeof(uint32_t));
    if (table->slots == NULL) {
        return false;
    }
    table->mask = (uint32_t)(slots - 1);
    const unsigned char* row = cache_settings.files;
    for (uint32_t i = 0; i < cache_settings.file_count; i++) {
        uint32_t units = cache_u16(row + 4);
        uint32_t slot = resource_name_hash(cache_u32(row), row + 6, units) & table->mask;
        while (table->slots[slot] != 0) {
            slot = (slot + 1) & table->mask;
        }
        table->slots[slot] = (uint32_t)(row - cache_settings.files) + 1;
        row += cache_file_row_size(row);
    }
    return true;
}

// The package's size of (directory, name), or false when it has no such file.
static bool find_file_size(const file_table* table, uint32_t directory, const wchar_t* name, uint64_t* size)
{
    uint32_t units = (uint32_t)wcslen(name);
    uint32_t slot = name_hash(directory, name, units) & table->mask;
    for (; table->slots[slot] != 0; slot = (slot + 1) & table->mask) {
        const unsigned char* row = cache_settings.files + table->slots[slot] - 1;
        if (cache_u32(row) != directory || cache_u16(row + 4) != units) {
            continue;
        }
        uint32_t i = 0;
        while (i < units && cache_u16(row + 6 + 2 * i) == (uint16_t)name[i]) {
            i++;
        }
        if (i == units) {
            *size = cache_u64(row + 6 + 2 * units);
            return true;
        }
    }
    return false;
}

// Lists one package directory and counts the files that are there with
// their packed size.
static bool count_directory(const file_table* table, size_t root_length, uint32_t directory,
                            const unsigned char* directory_row, uint32_t* matched)
{
    uint32_t units = cache_u16(directory_row);
    size_t length = root_length;
    if (units > 0) {
        listing_path[length++] = L'\\';
        for (uint32_t i = 0; i < units; i++) {
            listing_path[length++] = (wchar_t)cache_u16(directory_row + 2 + 2 * i);
        }
    }
    memcpy(listing_path + length, L"\\*", 3 * sizeof(wchar_t));

    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(listing_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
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
    if (!build_file_table(&table)) {
        return false;
    }
    // Names within one directory are unique, so a file is counted at most
    // once; extra files the program made are passed over.
    uint32_t matched = 0;
    bool listed = true;
    const unsigned char* row = cache_settings.directories;
    for (uint32_t directory = 0; listed && directory < cache_settings.directory_count; directory++) {
        listed = count_directory(&table, root_length, directory, row, &matched);
        row += 2 + 2 * cache_u16(row);
    }
    free(table.slots);
    return listed && matched == cache_settings.file_count;
}
