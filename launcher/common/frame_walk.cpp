/*
 * Walks one decoded frame's record stream and turns each step of the parser into calls on
 * frame_walk_calls: names are taken and counted, files are made, content is written at a running
 * offset, and finished records are closed or released. A frame that starts inside a record's
 * content first waits for the file an earlier frame handed over. A record whose content runs past
 * this frame is handed to the next frame, but only once that frame's index entry says it goes on
 * with this record at this offset. When the loop ends, the held file is let go and the stream's
 * stopping point is checked against the next frame's start.
 */
#include "launcher/common/frame_walk.h"

#include "launcher/common/unpack_plan.h"

namespace onefile {

bool walk_frame(const frame_index_view& index, uint32_t position, const unsigned char* content,
                const frame_walk_calls& calls)
{
    void* const context = calls.context;
    const frame_entry frame = frame_at(index, position);
    record_stream_parser parser;
    uint32_t record = frame.record;
    uintptr_t file = 0;
    bool holding_file = false;
    uint64_t offset = 0;
    // The chain whose file this frame writes into, taken or handed on.
    bool in_chain = false;
    uint32_t chain = 0;
    // An at_name frame starts on a record's name with a fresh parser. Any other frame starts part
    // way through content that an earlier frame's file holds.
    if (frame.place == frame_place_at_name) {
        begin_record_stream(&parser);
    } else {
        chain = frame_chain_head(index, position);
        handed_file_view handed;
        // The wait is keyed by the chain's head, the same key hand_over used. False means the pool
        // stopped while this frame waited.
        if (!calls.wait_for_file(context, chain, &handed)) {
            return false;
        }
        in_chain = true;
        // The handed file must belong to this frame's record, and this frame's start must lie
        // inside that file's size.
        if (handed.record != frame.record || frame.content_offset >= handed.size) {
            calls.damaged(context);
            return false;
        }
        begin_record_stream_in_content(&parser, handed.size, frame.content_offset);
        file = handed.file;
        holding_file = true;
        offset = frame.content_offset;
    }

    const unsigned char* input = content;
    size_t left = (size_t)frame.stream_length;
    bool went_on = true;
    for (bool done = false; !done && went_on;) {
        switch (next_record_step(&parser, &input, &left, 0)) {
        case record_need_input:
            done = true;
            break;
        case record_name_read:
            // The stop is looked at only before a name, so a record already begun goes on to its
            // end unless a write fails.
            if (calls.stop_asked(context)) {
                went_on = false;
                break;
            }
            calls.take_name(context, &parser);
            // Two bytes for each of name_length + 1 units, plus the size field; a 5-unit name
            // counts 12 + record_size_field.
            calls.count(context, 2 * (parser.name_length + 1) + record_size_field);
            break;
        case record_size_read:
            // The file is made from the name kept at record_name_read; record is this frame's
            // running record index.
            file = calls.make_file(context, record);
            holding_file = true;
            offset = 0;
            // Content that goes on past this frame: the next frames write
            // it, into this file, once the next one is seen to say so.
            if (parser.size > left) {
                // Content that overruns the last frame cannot go on anywhere.
                if (position + 1 >= index.count) {
                    calls.damaged(context);
                    return false;
                }
                frame_entry next = frame_at(index, position + 1);
                // left is the content this frame still holds. With size 1000 and left 300, the
                // next entry must name this record, sit in content, and start at offset 300.
                if (next.record != record || next.place != frame_place_in_content || next.content_offset != left) {
                    calls.damaged(context);
                    return false;
                }
                // The file is handed over before any content is written. From here on this frame
                // releases it rather than closing it.
                calls.hand_over(context, position + 1, file, parser.size, record);
                in_chain = true;
                chain = position + 1;
            }
            break;
        case record_content_read:
            went_on = calls.write_at(context, file, parser.content, parser.content_length, offset);
            offset += parser.content_length;
            break;
        case record_finished:
            // Inside a chain, the last release closes the file. record++ makes the next make_file
            // use the following record.
            if (in_chain) {
                calls.release(context, chain);
                in_chain = false;
            } else {
                calls.close_file(context, file);
            }
            holding_file = false;
            record++;
            break;
        case record_stream_finished:
            calls.count(context, record_end_marker_size);
            done = true;
            break;
        case record_name_too_long:
            calls.damaged(context);
            return false;
        }
    }
    // This covers leaving early, on a stop or when input runs out part way through a record, so
    // the file is never left open.
    if (in_chain) {
        calls.release(context, chain);
    } else if (holding_file) {
        calls.close_file(context, file);
    }
    // A stop returns without the end check and without reporting damage.
    if (!went_on) {
        return false;
    }
    // Where this frame ended must be where the next one begins; the last
    // ends the stream with nothing after the end marker.
    frame_position end;
    frame_entry next;
    const bool has_next = position + 1 < index.count;
    if (has_next) {
        next = frame_at(index, position + 1);
    }
    // Leftover bytes, a stream that cannot say where it stopped, or a stopping point that differs
    // from the next entry's start (the last frame passes nullptr) all count as damage.
    if (left != 0 || !frame_end_position(&parser, record, &end) || !frame_end_matches(end, has_next ? &next : nullptr)) {
        calls.damaged(context);
        return false;
    }
    return true;
}

} // namespace onefile
