// libFuzzer target: the frame index and the side-by-side unpacking it
// drives. The input is a u64 attached-data length, a u32 index length, the
// index and then a record stream. Whatever the bytes:
// - an index the reader takes covers the attached data between its header
//   and trailer exactly, in order, its stream pieces one after the other;
// - walking each frame on its own as the launchers do (a frame that begins
//   inside a file takes the file its chain's maker handed on, every frame's
//   end checked against the next one's start) either stops as damaged, or
//   writes exactly the files one walk over the whole stream finds: the same
//   names, each byte at its place, each file made once.
#include "format/frame_index.h"
#include "format/little_endian.h"
#include "format/record_stream.h"
#include "launcher/common/unpack_plan.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tests/format/fuzz/fuzz_check.h"

namespace {

struct file_written {
    std::u16string name;
    uint64_t size = 0;
    std::vector<unsigned char> content;
    std::vector<bool> written;
};

// The whole stream in one walk: the truth. False when it is not a whole
// record stream.
bool whole_walk(const unsigned char* stream, size_t length, std::vector<file_written>* files)
{
    onefile::record_stream_parser parser;
    onefile::begin_record_stream(&parser);
    const unsigned char* input = stream;
    size_t left = length;
    for (;;) {
        switch (onefile::next_record_step(&parser, &input, &left, 0)) {
        case onefile::record_need_input:
            return false;
        case onefile::record_name_read:
            files->push_back({});
            files->back().name.assign((const char16_t*)nullptr, 0);
            for (size_t i = 0; i < parser.name_length; i++) {
                files->back().name += (char16_t)parser.name[i];
            }
            break;
        case onefile::record_size_read:
            if (parser.size > length) {
                return false;
            }
            files->back().size = parser.size;
            break;
        case onefile::record_content_read:
            files->back().content.insert(files->back().content.end(), parser.content,
                                         parser.content + parser.content_length);
            break;
        case onefile::record_finished:
            break;
        case onefile::record_stream_finished:
            return left == 0;
        case onefile::record_name_too_long:
            return false;
        }
    }
}

struct handed {
    bool ready = false;
    uint32_t record = 0;
    uint64_t size = 0;
};

// The launchers' walk, frame by frame in order (the order does not matter
// to what is checked: a frame reads only what earlier frames handed on).
bool frames_walk(const onefile::frame_index_view& index, const unsigned char* stream,
                 std::map<uint32_t, file_written>* files)
{
    std::vector<handed> hand(index.count);
    for (uint32_t position = 0; position < index.count; position++) {
        onefile::frame_entry frame = onefile::frame_at(index, position);
        const unsigned char* input = stream + frame.stream_offset;
        size_t left = (size_t)frame.stream_length;
        onefile::record_stream_parser parser;
        uint32_t record = frame.record;
        uint64_t offset = 0;
        if (frame.place == onefile::frame_place_at_name) {
            onefile::begin_record_stream(&parser);
        } else {
            uint32_t head = onefile::frame_chain_head(index, position);
            CHECK(head <= position && head >= 1);
            if (!hand[head].ready || hand[head].record != frame.record || frame.content_offset >= hand[head].size) {
                return false;
            }
            onefile::begin_record_stream_in_content(&parser, hand[head].size, frame.content_offset);
            offset = frame.content_offset;
            CHECK(files->count(record) == 1);
        }
        for (bool done = false; !done;) {
            switch (onefile::next_record_step(&parser, &input, &left, 0)) {
            case onefile::record_need_input:
            case onefile::record_stream_finished:
                done = true;
                break;
            case onefile::record_name_read:
                if (files->count(record) != 0) {
                    return false;  // made twice: the launchers refuse a name already there
                }
                (*files)[record].name.clear();
                for (size_t i = 0; i < parser.name_length; i++) {
                    (*files)[record].name += (char16_t)parser.name[i];
                }
                break;
            case onefile::record_size_read: {
                file_written& file = (*files)[record];
                if (parser.size > index.stream_length) {
                    return false;
                }
                file.size = parser.size;
                file.content.assign((size_t)parser.size, 0);
                file.written.assign((size_t)parser.size, false);
                offset = 0;
                if (parser.size > left) {
                    if (position + 1 >= index.count) {
                        return false;
                    }
                    onefile::frame_entry next = onefile::frame_at(index, position + 1);
                    if (next.record != record || next.place != onefile::frame_place_in_content ||
                        next.content_offset != left) {
                        return false;
                    }
                    hand[position + 1] = {true, record, parser.size};
                }
                break;
            }
            case onefile::record_content_read: {
                file_written& file = (*files)[record];
                for (size_t i = 0; i < parser.content_length; i++) {
                    CHECK(offset + i < file.size);
                    CHECK(!file.written[(size_t)(offset + i)]);
                    file.written[(size_t)(offset + i)] = true;
                    file.content[(size_t)(offset + i)] = parser.content[i];
                }
                offset += parser.content_length;
                break;
            }
            case onefile::record_finished:
                record++;
                break;
            case onefile::record_name_too_long:
                return false;
            }
        }
        onefile::frame_position end;
        onefile::frame_entry next;
        bool has_next = position + 1 < index.count;
        if (has_next) {
            next = onefile::frame_at(index, position + 1);
        }
        if (left != 0 || !onefile::frame_end_position(&parser, record, &end) ||
            !onefile::frame_end_matches(end, has_next ? &next : nullptr)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12) {
        return 0;
    }
    uint64_t attached_length = onefile::get_u64(data);
    uint32_t index_length = onefile::get_u32(data + 8);
    if (index_length > size - 12) {
        return 0;
    }
    const unsigned char* index_bytes = data + 12;
    const unsigned char* stream = index_bytes + index_length;
    size_t stream_length = size - 12 - index_length;

    onefile::frame_index_view index;
    if (!onefile::read_frame_index(index_bytes, index_length, attached_length, &index)) {
        return 0;
    }
    uint64_t data_at = 3;
    uint64_t stream_at = 0;
    for (uint32_t position = 0; position < index.count; position++) {
        onefile::frame_entry frame = onefile::frame_at(index, position);
        CHECK(frame.data_offset == data_at && frame.data_length > 0);
        CHECK(frame.stream_offset == stream_at && frame.stream_length > 0);
        CHECK(frame.stream_length <= index.longest_stream && index.longest_stream <= onefile::frame_stream_limit);
        data_at += frame.data_length;
        stream_at += frame.stream_length;
    }
    CHECK(data_at + 9 == attached_length && stream_at == index.stream_length);
    CHECK(onefile::unpack_worker_count(8, index.count) >= 1 &&
          onefile::unpack_worker_count(8, index.count) <= onefile::unpack_worker_limit);

    if (index.stream_length != stream_length) {
        return 0;  // a frame whose content is not its entry's is refused while decoding
    }
    std::vector<file_written> truth;
    bool whole = whole_walk(stream, stream_length, &truth);
    std::map<uint32_t, file_written> files;
    if (!frames_walk(index, stream, &files)) {
        return 0;
    }
    // Every frame's end matched the next one's start: the frames wrote the
    // whole stream's files exactly.
    CHECK(whole);
    CHECK(files.size() == truth.size());
    for (uint32_t record = 0; record < truth.size(); record++) {
        CHECK(files.count(record) == 1);
        const file_written& file = files[record];
        CHECK(file.name == truth[record].name && file.size == truth[record].size);
        CHECK(file.content == truth[record].content);
        for (bool byte_written : file.written) {
            CHECK(byte_written);
        }
    }
    return 0;
}
