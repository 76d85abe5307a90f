/*
 * Reads the record stream as a resumable state machine kept in part. Each next_record_step call
 * takes input until one step completes: a name's units are gathered two bytes at a time in
 * pending, then the eight-byte size, then content handed out as pointers into the caller's input
 * without copying. begin_record_stream_in_content starts in the middle of a record's content for a
 * frame that begins there, and record_stream_place_of reports where the parser stands so a frame's
 * end can be compared with the next frame's start. The states at_end and name_overflow are never
 * left, so every later call repeats their step.
 */
#include "format/record_stream.h"

#include "format/little_endian.h"

namespace onefile {

namespace {

enum part {
    reading_name,
    // Entered after record_name_read, so that step returns before any size byte is taken; the next
    // call clears pending and moves to reading_size.
    name_done,
    reading_size,
    reading_content,
    at_end,
    name_overflow,
};

} // namespace

void begin_record_stream(record_stream_parser* parser)
{
    parser->name[0] = 0;
    parser->name_length = 0;
    parser->size = 0;
    parser->content = nullptr;
    parser->content_length = 0;
    parser->part = reading_name;
    parser->pending_count = 0;
    parser->content_left = 0;
}

void begin_record_stream_in_content(record_stream_parser* parser, uint64_t size, uint64_t content_offset)
{
    begin_record_stream(parser);
    parser->size = size;
    // With size 100 and content_offset 40, 60 bytes remain; the name stays empty from
    // begin_record_stream.
    parser->content_left = size - content_offset;
    parser->part = reading_content;
}

record_stream_place record_stream_place_of(const record_stream_parser* parser, uint64_t* content_offset)
{
    *content_offset = 0;
    switch (parser->part) {
    case at_end:
        return after_end_marker;
    case reading_content:
        // All content taken but record_finished not yet returned (or an empty file just after its
        // size step): already counted as at the next record's name.
        if (parser->content_left == 0) {
            return at_record_name;
        }
        *content_offset = parser->size - parser->content_left;
        return in_record_content;
    case reading_name:
        // Units already in name, or one byte of a unit in pending, mean the parser is inside a
        // name.
        if (parser->name_length == 0 && parser->pending_count == 0) {
            return at_record_name;
        }
        return inside_record_header;
    // name_done, reading_size and name_overflow all stand inside a record's header.
    default:
        return inside_record_header;
    }
}

record_step next_record_step(record_stream_parser* parser, const unsigned char** input, size_t* input_length,
                             size_t content_limit)
{
    for (;;) {
        switch (parser->part) {
        case at_end:
            return record_stream_finished;
        case name_overflow:
            return record_name_too_long;
        case name_done:
            parser->part = reading_size;
            parser->pending_count = 0;
            continue;
        case reading_content:
            // record_finished is returned once, then the parser waits for the next name; a size of
            // 0 reaches here straight after record_size_read.
            if (parser->content_left == 0) {
                parser->part = reading_name;
                parser->name_length = 0;
                parser->pending_count = 0;
                return record_finished;
            }
            if (*input_length == 0) {
                return record_need_input;
            }
            {
                uint64_t piece = parser->content_left;
                if (piece > *input_length) {
                    piece = *input_length;
                }
                // With 100 content bytes left, 70 of input and a limit of 32, this step covers 32
                // bytes, leaving 68 of content and 38 of input.
                if (content_limit > 0 && piece > content_limit) {
                    piece = content_limit;
                }
                parser->content = *input;
                parser->content_length = (size_t)piece;
                parser->content_left -= piece;
                *input += piece;
                *input_length -= (size_t)piece;
            }
            return record_content_read;
        case reading_name:
        case reading_size: {
            // A name's units (two bytes each) and the size (eight bytes)
            // may arrive split across pieces: gathered in pending.
            const uint32_t want = parser->part == reading_name ? 2u : (uint32_t)record_size_field;
            // pending keeps its bytes across calls, so a unit or size field split between two
            // pieces is joined here.
            while (parser->pending_count < want && *input_length > 0) {
                parser->pending[parser->pending_count++] = **input;
                (*input)++;
                (*input_length)--;
            }
            if (parser->pending_count < want) {
                return record_need_input;
            }
            parser->pending_count = 0;
            if (parser->part == reading_size) {
                parser->size = get_u64(parser->pending);
                parser->content_left = parser->size;
                parser->part = reading_content;
                return record_size_read;
            }
            uint16_t unit = get_u16(parser->pending);
            if (parser->name_length >= record_name_capacity) {
                // The units so far fill the buffer and this one (a 0 unit
                // included) has no room.
                parser->part = name_overflow;
                return record_name_too_long;
            }
            // The unit is stored before the 0 test, so a finished name keeps its terminating 0 in
            // name.
            parser->name[parser->name_length] = unit;
            if (unit != 0) {
                parser->name_length++;
                continue;
            }
            // A 0 unit with nothing before it is the end marker, not an empty name; bytes after it
            // are left in the input.
            if (parser->name_length == 0) {
                parser->part = at_end;
                return record_stream_finished;
            }
            parser->part = name_done;
            return record_name_read;
        }
        }
        // Keeps every path of the switch ending in a return.
        return record_name_too_long;  // not reached: every part is handled above
    }
}

} // namespace onefile
