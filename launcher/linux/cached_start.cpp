// Fills the cache folder with the stub's own unpack, and points the
// launcher's record at the folder the cache hands back.
#include "launcher/linux/cached_start.h"

#include "launcher/linux/package/extract.h"
#include "launcher/linux/run_folder/parent.h"
#include "launcher/linux/base/state.h"

#include <stdlib.h>
#include <string.h>

static bool (*stop_asked)();

static void point_at(const char* folder_path, int folder_fd)
{
    size_t length = strlen(folder_path);
    if (length + 1 > sizeof launcher.folder_path) {
        abort();
    }
    memcpy(launcher.folder_path, folder_path, length + 1);
    launcher.folder_fd = folder_fd;
    launcher.in_cache = true;
}

static bool unpack_into(int folder_fd, void* context)
{
    cache_run* run = (cache_run*)context;
    point_at(run->folder_path, folder_fd);
    return extract_files(stop_asked);
}

cached_start_outcome start_from_cache(cache_run* run, bool (*interrupted)())
{
    if (launcher.cache_settings == nullptr) {
        return cached_start_not_used;
    }
    stop_asked = interrupted;
    switch (open_cache(launcher.cache_settings, launcher.cache_settings_size, launcher.own_path, unpack_into, run,
                       run)) {
    case cache_not_used:
        launcher.in_cache = false;
        return cached_start_not_used;
    case cache_failed:
        return cached_start_interrupted;
    case cache_ready:
        break;
    }
    // Published under its digest, or reused as it was: the names are the
    // cache folder's from here on.
    point_at(run->folder_path, run->folder_fd);
    size_t folder_length = strlen(run->folder_path);
    const char* program = run->program_path + folder_length + 1;
    size_t length = strlen(run->program_path);
    if (length + 1 > sizeof launcher.program_path || strlen(program) + 1 > sizeof launcher.program_name) {
        abort();
    }
    memcpy(launcher.program_path, run->program_path, length + 1);
    memcpy(launcher.program_name, program, strlen(program) + 1);
    launcher.program_known = true;
    // Leftovers of per-run starts are swept from a cache start too: where
    // a per-run folder would go.
    if (!launcher.no_sweep) {
        choose_unpack_parent();
    }
    return cached_start_ready;
}
