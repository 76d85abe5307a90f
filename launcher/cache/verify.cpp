#include "launcher/cache/verify.h"

#include "launcher/cache/check.h"
#include "launcher/cache/settings.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// zstd's copy of xxHash (compiled with the decoder, its names prefixed).
#define XXH_STATIC_LINKING_ONLY
#include "common/xxhash.h"

enum {
    read_chunk_size = 1 << 20,
};

static wchar_t file_path[cache_long_path_capacity];

// Appends the UTF-16 units stored in the resource at bytes.
static size_t append_units(size_t length, const unsigned char* bytes, uint32_t units)
{
    for (uint32_t i = 0; i < units; i++) {
        file_path[length++] = (wchar_t)cache_u16(bytes + 2 * i);
    }
    return length;
}

static bool file_matches(size_t length, const unsigned char* row, unsigned char* buffer, XXH64_state_t* state)
{
    uint32_t units = cache_u16(row + 4);
    length = append_units(length, row + 6, units);
    file_path[length] = 0;
    uint64_t size = cache_u64(row + 6 + 2 * units);
    uint64_t expected = cache_u64(row + 6 + 2 * units + 8);

    // The directory listing just showed the file with its packed size, so
    // exactly that many bytes are read (no read to find the end), and an
    // empty file needs no open at all: under Wine every call is a round
    // trip to the server, and there are tens of thousands of files.
    XXH64_reset(state, 0);
    if (size == 0) {
        return XXH64_digest(state) == expected;
    }
    // The file itself (a link where it was is not it); reading shares
    // everything, as a running program may have it open.
    HANDLE file = CreateFileW(file_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t remaining = size;
    while (remaining > 0) {
        DWORD want = remaining < read_chunk_size ? (DWORD)remaining : (DWORD)read_chunk_size;
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, NULL) || got == 0) {
            break;
        }
        XXH64_update(state, buffer, got);
        remaining -= got;
    }
    CloseHandle(file);
    return remaining == 0 && XXH64_digest(state) == expected;
}

bool cache_folder_contents_match(const wchar_t* folder)
{
    if (!cache_settings.has_content_hashes) {
        return true;
    }
    size_t root_length;
    if (!set_long_form_path(file_path, folder, &root_length)) {
        return false;
    }
    // Where each package directory's row starts.
    const unsigned char** directories =
        (const unsigned char**)malloc((cache_settings.directory_count + 1) * sizeof(const unsigned char*));
    unsigned char* buffer = (unsigned char*)malloc(read_chunk_size);
    XXH64_state_t* state = (XXH64_state_t*)malloc(sizeof(XXH64_state_t));
    bool matches = directories != NULL && buffer != NULL && state != NULL;
    if (matches) {
        const unsigned char* row = cache_settings.directories;
        for (uint32_t i = 0; i < cache_settings.directory_count; i++) {
            directories[i] = row;
            row += 2 + 2 * cache_u16(row);
        }
        row = cache_settings.files;
        for (uint32_t i = 0; matches && i < cache_settings.file_count; i++) {
            // Lengths were bounded when the resource was read: folder,
            // directory and name fit file_path.
            const unsigned char* directory = directories[cache_u32(row)];
            size_t length = root_length;
            file_path[length++] = L'\\';
            uint32_t units = cache_u16(directory);
            if (units > 0) {
                length = append_units(length, directory + 2, units);
                file_path[length++] = L'\\';
            }
            matches = file_matches(length, row, buffer, state);
            row += cache_file_row_size(row);
        }
    }
    free(state);
    free(buffer);
    free(directories);
    return matches;
}
