// The record stream: what the attached data's zstd frame holds.
//
//   per file:   name     UTF-16LE units, then a 0 unit ('\' or '/' separate
//                        folders; record_names.h says which names are taken)
//               size     u64 LE
//               content  size bytes
//   at the end: a lone 0 unit (an empty name)
//
// The first record is the program the launcher starts. A later record of a
// name already written replaces that file.
//
// record_stream_parser takes the stream in pieces of any length, as a
// decoder hands them out, and says what each piece completes. It keeps no
// more than one name, copies no content and reports no errors of its own
// beyond a name too long to hold: each reader says in its own words what
// went wrong (the launcher its one-line messages, the packer its
// exceptions).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    // A name and its 0 unit: the launcher's name buffer.
    record_name_capacity = 1024,
    record_size_field = 8,
    record_end_marker_size = 2,
};

// The bytes one record takes in the stream.
inline uint64_t record_stream_bytes(uint64_t name_units, uint64_t content_size)
{
    return 2 * (name_units + 1) + record_size_field + content_size;
}

enum record_step {
    // Every input byte was taken; feed the next piece.
    record_need_input,
    // name (name_length units and a 0 unit) holds the next record's name.
    record_name_read,
    // size holds the record's content size.
    record_size_read,
    // content points at the next content_length bytes of the record, inside
    // the input just fed (valid until that input is released).
    record_content_read,
    // The record's content is complete (also for an empty file).
    record_finished,
    // The end marker: nothing after it is taken, and every later call
    // says so again.
    record_stream_finished,
    // A name that does not fit record_name_capacity with its 0 unit: the
    // stream cannot be read on. Said again on every later call.
    record_name_too_long,
};

struct record_stream_parser {
    // What the last step reported.
    uint16_t name[record_name_capacity];
    size_t name_length;
    uint64_t size;
    const unsigned char* content;
    size_t content_length;

    // Where the parser is; not for callers.
    int part;
    unsigned char pending[record_size_field];
    uint32_t pending_count;
    uint64_t content_left;
};

void begin_record_stream(record_stream_parser* parser);

// Begins inside a record's content, content_offset bytes of its size
// bytes already behind (below size): for a frame that starts there
// (frame_index.h). The name is not known.
void begin_record_stream_in_content(record_stream_parser* parser, uint64_t size, uint64_t content_offset);

enum record_stream_place {
    // Before a record's name (or the end marker), nothing of it taken.
    at_record_name,
    // Inside a record's content, *content_offset bytes of it taken.
    in_record_content,
    after_end_marker,
    // Part of a name or size field taken: no frame ends there.
    inside_record_header,
};

// Where the parser stands between two steps. A record whose content was
// all taken counts as ended (at the next record's name) even before its
// record_finished step.
record_stream_place record_stream_place_of(const record_stream_parser* parser, uint64_t* content_offset);

// Takes bytes from *input (*input_length of them), advancing both past
// what it took, until one step is complete, and returns that step. A
// content step covers at most content_limit bytes (0: no limit).
record_step next_record_step(record_stream_parser* parser, const unsigned char** input, size_t* input_length,
                             size_t content_limit);

} // namespace onefile
