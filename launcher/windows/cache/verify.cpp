#include "launcher/windows/cache/verify.h"

#include "format/cache_settings.h"
#include "format/little_endian.h"
#include "launcher/windows/cache/settings.h"
#include "launcher/windows/system/paths.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// zstd's copy of xxHash (compiled with the decoder, its names prefixed).
#define XXH_STATIC_LINKING_ONLY
#include "common/xxhash.h"

enum {
    read_chunk_size = 256 * 1024,
    // After a restart the files come from the disk, not from memory: a few
    // reads at once keep an SSD's queue busy where one at a time would
    // wait for each.
    reader_count = 4,
};

// What every reader shares: the folder, where each package directory's row
// starts, and whether a file failed (the others then stop).
struct verify_job {
    const wchar_t* root;
    size_t root_length;
    const unsigned char** directories;
    volatile LONG failed;
};

// One reader's own buffers; it checks every reader_count-th file.
struct verify_reader {
    verify_job* job;
    uint32_t first;
    HANDLE thread;
    XXH64_state_t state;
    wchar_t path[long_path_capacity];
    unsigned char buffer[read_chunk_size];
};

// Appends the UTF-16 units stored in the resource at bytes.
static size_t append_units(wchar_t* path, size_t length, const unsigned char* bytes, uint32_t units)
{
    for (uint32_t i = 0; i < units; i++) {
        path[length++] = (wchar_t)onefile::get_u16(bytes + 2 * i);
    }
    return length;
}

static bool file_matches(verify_reader* reader, const unsigned char* row)
{
    // Lengths were bounded when the resource was read: folder, directory
    // and name fit the path.
    verify_job* job = reader->job;
    wchar_t* path = reader->path;
    onefile::cache_file_row file_row = onefile::read_cache_file_row(cache_settings.resource, row);
    onefile::cache_directory_row directory = onefile::read_cache_directory_row(job->directories[file_row.directory]);
    size_t length = job->root_length;
    path[length++] = L'\\';
    if (directory.units > 0) {
        length = append_units(path, length, directory.path, directory.units);
        path[length++] = L'\\';
    }
    length = append_units(path, length, file_row.name, file_row.units);
    path[length] = 0;
    uint64_t size = file_row.size;
    uint64_t expected = file_row.hash;

    // The directory listing just showed the file with its packed size, so
    // exactly that many bytes are read (no read to find the end), and an
    // empty file needs no open at all: under Wine every call is a round
    // trip to the server, and there are tens of thousands of files.
    XXH64_reset(&reader->state, 0);
    if (size == 0) {
        return XXH64_digest(&reader->state) == expected;
    }
    // The file itself (a link where it was is not it); reading shares
    // everything, as a running program may have it open.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    uint64_t remaining = size;
    while (remaining > 0) {
        DWORD want = remaining < read_chunk_size ? (DWORD)remaining : (DWORD)read_chunk_size;
        DWORD got = 0;
        if (!ReadFile(file, reader->buffer, want, &got, NULL) || got == 0) {
            break;
        }
        XXH64_update(&reader->state, reader->buffer, got);
        remaining -= got;
    }
    CloseHandle(file);
    return remaining == 0 && XXH64_digest(&reader->state) == expected;
}

static DWORD WINAPI read_files(void* parameter)
{
    verify_reader* reader = (verify_reader*)parameter;
    verify_job* job = reader->job;
    memcpy(reader->path, job->root, job->root_length * sizeof(wchar_t));
    const onefile::cache_settings_view& resource = cache_settings.resource;
    const unsigned char* row = resource.files;
    for (uint32_t i = 0; i < resource.file_count && !job->failed; i++) {
        if (i % reader_count == reader->first && !file_matches(reader, row)) {
            InterlockedExchange(&job->failed, 1);
        }
        row = onefile::read_cache_file_row(resource, row).next;
    }
    return 0;
}

bool cache_folder_contents_match(const wchar_t* folder)
{
    const onefile::cache_settings_view& resource = cache_settings.resource;
    // Version 1 has no content hashes to check against.
    if (resource.version < 2) {
        return true;
    }
    static wchar_t root[long_path_capacity];
    verify_job job;
    job.root = root;
    job.failed = 0;
    if (!set_long_form_path(root, folder, &job.root_length)) {
        return false;
    }
    job.directories =
        (const unsigned char**)malloc((resource.directory_count + 1) * sizeof(const unsigned char*));
    verify_reader* readers = (verify_reader*)calloc(reader_count, sizeof(verify_reader));
    bool matches = job.directories != NULL && readers != NULL;
    if (matches) {
        const unsigned char* row = resource.directories;
        for (uint32_t i = 0; i < resource.directory_count; i++) {
            job.directories[i] = row;
            row = onefile::read_cache_directory_row(row).next;
        }
        for (uint32_t i = 0; i < reader_count; i++) {
            readers[i].job = &job;
            readers[i].first = i;
            readers[i].thread = CreateThread(NULL, 0, read_files, &readers[i], 0, NULL);
            if (readers[i].thread == NULL) {
                // Fewer threads: this one's share is read here instead.
                read_files(&readers[i]);
            }
        }
        for (uint32_t i = 0; i < reader_count; i++) {
            if (readers[i].thread != NULL) {
                WaitForSingleObject(readers[i].thread, INFINITE);
                CloseHandle(readers[i].thread);
            }
        }
        matches = !job.failed;
    }
    free(readers);
    free(job.directories);
    return matches;
}
