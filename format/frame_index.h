// The frame index, resource 36 of a Windows package and section 36 of a
// Linux one: where the attached data's zstd frames lie, so that each can
// be decoded and written without the ones before it.
//
// The packer cuts the record stream (record_stream.h) into pieces and
// compresses each piece as a zstd frame of its own (with its content size
// and checksum); the frames follow each other in the attached data, so a
// reader that ignores the index decodes them as one stream and finds the
// same record stream. A cut lies at a record's start or inside a file's
// content, never inside a name or a size field.
//
//   "OFFRAME1"
//   u32 count       the frames, at least 1
//   u32 0
//   per frame, in the stream's order (frame_index_entry_size bytes):
//     u64 data_offset     its first byte, counted from the attached data's
//                         first byte (the 'Q' of its header)
//     u64 data_length     its compressed bytes
//     u64 stream_offset   where its content lies in the record stream
//     u64 stream_length   its content's length (the frame's content size)
//     u32 record          the record it begins in (0 the program)
//     u32 place           0: at that record's name; 1: inside its content
//     u64 content_offset  with place 1, where in that record's content it
//                         begins; 0 with place 0
//
// The checked reader (read_frame_index) takes only an index whose frames
// cover the attached data between its header and its trailer exactly, in
// order, whose stream pieces follow each other from 0, whose records
// never go back, and whose frames each stay within frame_stream_limit. What
// it cannot see alone (that a frame holds what its entry says) the
// launcher checks while decoding: a frame's own content size and length
// must be the entry's, and where one frame ends, in which record and at
// what offset, must be where the next one says it begins
// (frame_end_matches).
//
// Who writes what: the frame that holds a record's name makes its file;
// a frame that begins inside a file's content writes its part of that
// file at its offset, once the file is made, so a file whose content
// spans frames is made by the first of them and written by all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/resource_ids.h"

namespace onefile {

enum : uint32_t {
    frame_index_resource_id = ONEFILE_FRAME_INDEX_RESOURCE,
    frame_index_header_size = 16,
    frame_index_entry_size = 48,
    frame_place_at_name = 0,
    frame_place_in_content = 1,
    // No frame's content is longer (the launcher's buffers are sized by the
    // longest), and no index has more frames.
    frame_stream_limit = 64u << 20,
    frame_count_limit = 1u << 20,
};

inline constexpr char frame_index_magic[8] = {'O', 'F', 'F', 'R', 'A', 'M', 'E', '1'};

struct frame_entry {
    uint64_t data_offset;
    uint64_t data_length;
    uint64_t stream_offset;
    uint64_t stream_length;
    uint32_t record;
    uint32_t place;
    uint64_t content_offset;
};

struct frame_index_view {
    const unsigned char* entries;
    uint32_t count;
    // The longest frame content: what one decoding buffer must hold.
    uint64_t longest_stream;
    // The record stream's whole length.
    uint64_t stream_length;
};

// Where a frame's decoding stopped: after the end marker, at a record's
// name (place 0), or inside a record's content (place 1, content_offset
// bytes of it written).
struct frame_position {
    bool stream_finished;
    uint32_t record;
    uint32_t place;
    uint64_t content_offset;
};

uint64_t frame_index_size(uint32_t count);

void make_frame_index_header(unsigned char header[frame_index_header_size], uint32_t count);
void make_frame_index_entry(unsigned char out[frame_index_entry_size], const frame_entry& entry);

// Checks the index (length bytes) against attached data of attached_length
// bytes, trailer included: true, with *view filled, when every rule above
// holds.
bool read_frame_index(const unsigned char* index, uint64_t length, uint64_t attached_length,
                      frame_index_view* view);

// The entry at position (below view.count) of an index read_frame_index took.
frame_entry frame_at(const frame_index_view& view, uint32_t position);

// Whether the position a frame's decoding ended at is where the next frame
// begins (next: nullptr when the frame was the last, which must have ended
// the stream).
bool frame_end_matches(const frame_position& end, const frame_entry* next);

} // namespace onefile
