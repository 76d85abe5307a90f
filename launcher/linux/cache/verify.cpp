// The read-back (verify.h), with the xxHash inside zstd's sources, the one
// the Windows launcher uses too.
#include "launcher/linux/cache/verify.h"

#include "launcher/linux/cache/packed_files.h"
#include "launcher/linux/cache/settings.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#define XXH_STATIC_LINKING_ONLY
#include "common/xxhash.h"

enum { read_chunk_size = 256 * 1024 };

static unsigned char read_buffer[read_chunk_size];

// Exactly the packed size is read: the size check has just seen it.
static bool has_packed_content(int directory_fd, const char* name, const onefile::cache_file_row& row, void*)
{
    XXH64_state_t state;
    XXH64_reset(&state, 0);
    if (row.size == 0) {
        return XXH64_digest(&state) == row.hash;
    }
    int file = openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    uint64_t remaining = row.size;
    while (remaining > 0) {
        size_t want = remaining < read_chunk_size ? (size_t)remaining : (size_t)read_chunk_size;
        ssize_t got = read(file, read_buffer, want);
        if (got <= 0) {
            break;
        }
        XXH64_update(&state, read_buffer, (size_t)got);
        remaining -= (uint64_t)got;
    }
    close(file);
    return remaining == 0 && XXH64_digest(&state) == row.hash;
}

// A link leads where it was packed to lead: its target read back whole.
static bool has_packed_target(int directory_fd, const char* name, const char* target, void*)
{
    size_t length = strlen(target);
    ssize_t got = readlinkat(directory_fd, name, (char*)read_buffer, sizeof read_buffer);
    return got >= 0 && (size_t)got == length && memcmp(read_buffer, target, length) == 0;
}

bool cache_folder_contents_match(int folder_fd)
{
    if (cache_settings.resource.version < 2) {
        return true;
    }
    return for_each_packed_file(folder_fd, has_packed_content, nullptr) &&
           for_each_packed_link(folder_fd, has_packed_target, nullptr);
}
