// A package with a frame index (format/frame_index.h) unpacked by a pool
// of threads, one a core up to a small bound (launcher/common/unpack_plan.h).
#pragma once

#include "format/frame_index.h"
#include "launcher/common/unpack_plan.h"

#include <stdint.h>

struct unpack_pool_figures {
    uint32_t workers;
    uint64_t busy_ns[onefile::unpack_worker_limit];
};

// The package's frame index, checked (the decode message when it is
// damaged); false when the package has none.
bool read_package_frame_index(onefile::frame_index_view* index);

// Unpacks every frame into the per-run folder (made and marked before).
// A worker's fatal ending ends the start with its line once every worker
// has stopped. While the workers run, a readable signals descriptor is
// passed to interrupted(); when that says so, the workers stop at their
// next look and it returns false, nothing written after.
bool unpack_frames(const onefile::frame_index_view& index, bool (*interrupted)(), int signals,
                   unpack_pool_figures* figures);
