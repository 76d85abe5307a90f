// How a package with a frame index (format/frame_index.h) is unpacked side
// by side, the same on both launchers: how many workers, and which frames
// write into the file another frame makes.
//
// The frame that holds a record's name makes its file. When the file's
// content goes on past that frame's end, the frames after it that begin
// inside the same record's content (a chain) write their parts at their
// offsets, once the maker has handed the file over; the file is closed by
// whichever of them, maker included, finishes its part last. A frame never
// waits for a later one, so the earliest unfinished frame can always go on.
#pragma once

#include "format/frame_index.h"
#include "format/record_stream.h"

#include <stdint.h>

namespace onefile {

enum : uint32_t {
    // Workers at most: each holds a decoding buffer of the longest frame,
    // and a start is bound by the disk well before this many cores.
    unpack_worker_limit = 4,
};

// One per core up to the limit, never more than there are frames, and one
// on a single core.
uint32_t unpack_worker_count(uint32_t cores, uint32_t frames);

// The first frame of the chain position belongs to (position itself when
// it begins at a name or in another record than the frame before it).
uint32_t frame_chain_head(const frame_index_view& index, uint32_t position);

// The frames of the chain that starts at head.
uint32_t frame_chain_length(const frame_index_view& index, uint32_t head);

// Where a parser that walked a frame (record being the record it stood in
// or before) stopped, for frame_end_matches; false when it stopped inside a
// name or size field, where no frame may end.
bool frame_end_position(const record_stream_parser* parser, uint32_t record, frame_position* end);

} // namespace onefile
