// Reads the launcher's own path once and keeps it.
#include "launcher/windows/system/own_path.h"

#include <windows.h>

#include <stdlib.h>

enum {
    own_path_capacity = 4097,
};

static wchar_t own_path_cache[own_path_capacity];

const wchar_t* own_executable_path()
{
    // An empty first unit marks the cache as not yet read.
    if (own_path_cache[0] == 0) {
        GetModuleFileNameW(NULL, own_path_cache, own_path_capacity);
        // No zero unit anywhere in the buffer means the path was not terminated, so the process
        // aborts rather than hand it out.
        if (own_path_cache[0] != 0 && wmemchr(own_path_cache, 0, own_path_capacity) == NULL) {
            abort();
        }
    }
    return own_path_cache;
}
