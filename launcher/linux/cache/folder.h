// The Linux stub's --cache mode: the package's files unpacked once into a
// folder kept between starts (docs/cache.md), "<product folder>/<DIGEST>",
// the product folder named by section 29's template.
//
//   open_cache   before anything is unpacked. When the published folder is
//                there, ours and complete, the program runs from it and
//                nothing is unpacked; the folder is marked as used now.
//                Otherwise a private staging folder is made beside it,
//                unpack_into fills it, the completion record is written
//                and flushed, and the folder is renamed into place in one
//                step. Either way the folder the program runs
//                from is held: a descriptor with a shared flock that the
//                child inherits, so that no other start moves or deletes it
//                while the launcher or the program runs.
//   close_cache  after the child: lets go of the hold, retires the product's
//                folders nobody holds (other contents but the one used
//                last, staging folders of ended starts) and deletes them.
//
// A start never fails because of the cache: when the cache cannot be used
// (no usable settings, a folder on the way that others may change, the
// product lock taken for too long) open_cache says cache_not_used, having
// made nothing, and the stub unpacks into its per-run folder as without
// --cache.
#pragma once

#include "launcher/linux/cache/sizes.h"

#include <stdint.h>

enum cache_outcome {
    // Nothing made, nothing held: unpack as without --cache.
    cache_not_used,
    // run describes the folder to run the program from.
    cache_ready,
    // unpack_into returned false (an interrupt): the staging folder is
    // removed; the stub ends as after an interrupted unpack. close_cache
    // need not be called.
    cache_failed,
};

// Writes every packed file into the folder open as folder_fd (relative to
// it), as the per-run unpack does; false when it stopped before the end.
typedef bool (*cache_unpack_function)(int folder_fd, void* context);

struct cache_run {
    // The folder the program runs from ({APP_DIR}) and the program in it.
    char folder_path[cache_path_capacity];
    char program_path[cache_path_capacity];
    // The folder, close-on-exec: for the stub's own use, closed by close_cache.
    int folder_fd;
    // The hold: the same folder with a shared flock, not close-on-exec, so
    // that the child inherits it; closed by close_cache.
    int hold_fd;

    // The module's own.
    int product_fd;
    // Runs from its staging folder, which is not published (the published
    // name holds a folder this start may neither use nor move, or the
    // rename failed): close_cache removes it once nobody holds it.
    bool unpublished;
    char staging_name[cache_name_capacity];
};

// settings: section 29, length bytes. package_path: the package's absolute
// path ({PROGRAM_BASE}). On cache_ready, the caller execs
// run->program_path (the child keeps run->hold_fd open: it must not be
// closed before exec), gives run->folder_path as the program's folder, and
// calls close_cache once the child has ended.
cache_outcome open_cache(const unsigned char* settings, uint64_t length, const char* package_path,
                         cache_unpack_function unpack_into, void* context, cache_run* run);

void close_cache(cache_run* run);
