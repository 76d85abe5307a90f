// A package with a frame index (format/frame_index.h) unpacked by a pool
// of threads, one a core up to a small bound (launcher/common/unpack_plan.h).
#pragma once

#include "format/frame_index.h"
#include "launcher/common/unpack_plan.h"

#include <stdint.h>

struct unpack_pool_figures {
    uint32_t workers;
    double busy_ms[onefile::unpack_worker_limit];
};

// Resource 36, checked (the decode line when it is damaged); false when
// the package has none. Needs the attached data opened (reader.h).
bool read_package_frame_index(onefile::frame_index_view* index);
// The same for an index given as its bytes.
void check_frame_index(const unsigned char* bytes, uint64_t size, onefile::frame_index_view* index);

// Unpacks every frame into the tree whose root is ready (made and marked
// before). A worker's fatal ending ends the start with its line once every
// worker has stopped. An event's take-over (run_end/disk_step.h) stops the
// workers and ends the run: then this never returns, and nothing is
// written after the take-over.
void unpack_frames(const onefile::frame_index_view& index, unpack_pool_figures* figures);
