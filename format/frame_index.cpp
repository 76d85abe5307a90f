/*
 * Writes and reads the frame index, which says where each zstd frame of the attached data lies in
 * the data, in the decoded record stream and relative to the records. read_frame_index checks the
 * whole index against the attached data's length before a view is returned. The frames must cover
 * the bytes from the header to the trailer with no gap, the stream offsets must run on without
 * gaps, and the records must never go back. It also notes the longest frame stream and the total
 * stream length. frame_at reads an entry with no checks, so it is only for a view that
 * read_frame_index accepted. frame_end_matches compares where a decoder stopped with where the
 * next entry says the next frame begins.
 */
#include "format/frame_index.h"

#include "format/attached_data.h"
#include "format/little_endian.h"

namespace onefile {

uint64_t frame_index_size(uint32_t count)
{
    // The product is taken in 64 bits, so no count wraps the size.
    return frame_index_header_size + (uint64_t)count * frame_index_entry_size;
}

void make_frame_index_header(unsigned char header[frame_index_header_size], uint32_t count)
{
    for (uint32_t i = 0; i < sizeof frame_index_magic; i++) {
        header[i] = (unsigned char)frame_index_magic[i];
    }
    put_u32(header + 8, count);
    // The word at offset 12 is written as 0, and read_frame_index refuses any other value.
    put_u32(header + 12, 0);
}

void make_frame_index_entry(unsigned char out[frame_index_entry_size], const frame_entry& entry)
{
    put_u64(out, entry.data_offset);
    put_u64(out + 8, entry.data_length);
    put_u64(out + 16, entry.stream_offset);
    put_u64(out + 24, entry.stream_length);
    put_u32(out + 32, entry.record);
    put_u32(out + 36, entry.place);
    put_u64(out + 40, entry.content_offset);
}

frame_entry frame_at(const frame_index_view& view, uint32_t position)
{
    const unsigned char* at = view.entries + (uint64_t)position * frame_index_entry_size;
    frame_entry entry;
    entry.data_offset = get_u64(at);
    entry.data_length = get_u64(at + 8);
    entry.stream_offset = get_u64(at + 16);
    entry.stream_length = get_u64(at + 24);
    entry.record = get_u32(at + 32);
    entry.place = get_u32(at + 36);
    entry.content_offset = get_u64(at + 40);
    return entry;
}

bool read_frame_index(const unsigned char* index, uint64_t length, uint64_t attached_length,
                      frame_index_view* view)
{
    if (length < frame_index_header_size) {
        return false;
    }
    for (uint32_t i = 0; i < sizeof frame_index_magic; i++) {
        if (index[i] != (unsigned char)frame_index_magic[i]) {
            return false;
        }
    }
    uint32_t count = get_u32(index + 8);
    // The length must equal the header plus exactly count entries: neither short nor with trailing
    // bytes.
    if (count == 0 || count > frame_count_limit || get_u32(index + 12) != 0 || length != frame_index_size(count)) {
        return false;
    }
    // The data must at least hold the 3-byte header and the 9-byte trailer. frames_end is where
    // the trailer's 0x00 sits.
    if (attached_length < attached_header_size + attached_trailer_size) {
        return false;
    }
    const uint64_t frames_end = attached_length - attached_trailer_size;
    frame_index_view read = {index + frame_index_header_size, count, 0, 0};
    uint64_t data_at = attached_header_size;
    uint64_t stream_at = 0;
    frame_entry previous = {};
    for (uint32_t position = 0; position < count; position++) {
        frame_entry entry = frame_at(read, position);
        // Each frame must start where the previous one ended, both in the data and in the stream.
        // Comparing with frames_end - data_at avoids overflow. For example, 100 bytes of attached
        // data give a frames_end of 91, so the frames cover bytes 3 to 91.
        if (entry.data_offset != data_at || entry.data_length == 0 || entry.data_length > frames_end - data_at ||
            entry.stream_offset != stream_at || entry.stream_length == 0 ||
            entry.stream_length > frame_stream_limit) {
            return false;
        }
        // A frame either starts at a record's name, with content offset 0, or inside a record's
        // content. Any other place is refused.
        if (entry.place == frame_place_at_name) {
            if (entry.content_offset != 0) {
                return false;
            }
        } else if (entry.place != frame_place_in_content) {
            return false;
        }
        // The first frame must start at record 0's name.
        if (position == 0) {
            if (entry.record != 0 || entry.place != frame_place_at_name) {
                return false;
            }
        } else if (entry.record < previous.record) {
            return false;
        } else if (entry.record == previous.record) {
            // A record's frames after the first begin inside its content,
            // each exactly where the stream says.
            if (entry.place != frame_place_in_content) {
                return false;
            }
            // Two consecutive in-content frames of one record must be as far apart in content as
            // in stream. For example, with the previous frame at content 4096 and stream 5000, a
            // next frame at stream 9096 must be at content 8192.
            if (previous.place == frame_place_in_content &&
                entry.content_offset - previous.content_offset != entry.stream_offset - previous.stream_offset) {
                return false;
            }
            // The unsigned difference above can match after wrapping around, so this line also
            // requires the content offset to grow.
            if (previous.place == frame_place_in_content && entry.content_offset <= previous.content_offset) {
                return false;
            }
        }
        data_at += entry.data_length;
        stream_at += entry.stream_length;
        if (entry.stream_length > read.longest_stream) {
            read.longest_stream = entry.stream_length;
        }
        previous = entry;
    }
    // The frames must end exactly where the trailer starts.
    if (data_at != frames_end) {
        return false;
    }
    // *view is written only when every check has passed.
    read.stream_length = stream_at;
    *view = read;
    return true;
}

// For the last frame (next null), the decoder must have reached the stream's end. Otherwise it
// must not have finished, and it must stop at next's record, place and content offset.
bool frame_end_matches(const frame_position& end, const frame_entry* next)
{
    if (next == nullptr) {
        return end.stream_finished;
    }
    if (end.stream_finished) {
        return false;
    }
    return end.record == next->record && end.place == next->place && end.content_offset == next->content_offset;
}

} // namespace onefile
