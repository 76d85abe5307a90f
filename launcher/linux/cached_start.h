// The start of a --cache package (section 29): its files unpacked once
// into a cache folder kept between starts (cache/folder.h), the program run
// from there. The per-run folder is not made; the launcher's record is
// pointed at the cache folder instead, so that the program's entry
// ({APP_DIR}), its start through a descriptor and its path are those of
// the cache folder.
#pragma once

#include "launcher/linux/cache/folder.h"

enum cached_start_outcome {
    // Not a --cache package, or the cache cannot be used here: unpack into
    // a per-run folder as without --cache.
    cached_start_not_used,
    // The files are in run's folder; close_cache once the program ended.
    cached_start_ready,
    // An interrupt stopped the unpacking (the staging folder is gone).
    cached_start_interrupted,
};

cached_start_outcome start_from_cache(cache_run* run, bool (*interrupted)());
