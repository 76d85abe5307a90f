/*
 * Plans side-by-side unpacking from a frame index: how many workers to start, and which
 * consecutive frames form a chain writing into one record's file. A chain is found by comparing
 * each frame only with the one just before it, so frame_chain_head walks back and
 * frame_chain_length walks forward over the same test. frame_end_position turns where a
 * record-stream parser stopped into a frame_position, refusing a stop inside a record's header.
 */
#include "launcher/common/unpack_plan.h"

namespace onefile {

uint32_t unpack_worker_count(uint32_t cores, uint32_t frames)
{
    uint32_t workers = cores < 1 ? 1 : cores;
    if (workers > unpack_worker_limit) {
        workers = unpack_worker_limit;
    }
    // Zero frames still gives 1 worker; 8 cores with 3 frames gives 4 by the limit, then 3.
    if (workers > frames) {
        workers = frames < 1 ? 1 : frames;
    }
    return workers;
}

static bool continues_previous(const frame_index_view& index, uint32_t position)
{
    if (position == 0) {
        return false;
    }
    frame_entry entry = frame_at(index, position);
    // Both this frame and the one before must begin inside the content of the same record; a
    // predecessor that begins at that record's name makes this frame a head.
    return entry.place == frame_place_in_content && frame_at(index, position - 1).record == entry.record &&
           frame_at(index, position - 1).place == frame_place_in_content;
}

uint32_t frame_chain_head(const frame_index_view& index, uint32_t position)
{
    while (continues_previous(index, position)) {
        position--;
    }
    return position;
}

uint32_t frame_chain_length(const frame_index_view& index, uint32_t head)
{
    uint32_t length = 1;
    // Bounded by index.count, so a chain ending at the last frame stops there.
    while (head + length < index.count && continues_previous(index, head + length)) {
        length++;
    }
    return length;
}

bool frame_end_position(const record_stream_parser* parser, uint32_t record, frame_position* end)
{
    uint64_t content_offset = 0;
    end->stream_finished = false;
    end->record = record;
    end->place = frame_place_at_name;
    end->content_offset = 0;
    // The fields are set first, so a finished stream reports place at name with offset 0.
    switch (record_stream_place_of(parser, &content_offset)) {
    case after_end_marker:
        end->stream_finished = true;
        return true;
    case at_record_name:
        return true;
    case in_record_content:
        end->place = frame_place_in_content;
        end->content_offset = content_offset;
        return true;
    case inside_record_header:
        return false;
    }
    return false;
}

} // namespace onefile
