// The sizes of the cache's path and name buffers, shared by every part of
// the cache that holds a path (the run, the place, the settings' texts).
#pragma once

enum {
    // Bytes of a path, as the stub's: 4096 UTF-16 units of at most 3 bytes.
    cache_path_capacity = 3 * 4096 + 1,
    cache_name_capacity = 96,
};
