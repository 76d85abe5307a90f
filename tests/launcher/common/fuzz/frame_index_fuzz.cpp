// libFuzzer target: the frame index and the side-by-side unpacking it
// drives. The input is a u64 attached-data length, a u32 index length, the
// index and then a record stream. Whatever the bytes:
// - an index the reader takes covers the attached data between its header
//   and trailer exactly, in order, its stream pieces one after the other;
// - walking each frame on its own with the launchers' walk (a frame that
//   begins inside a file takes the file its chain's maker handed on, every
//   frame's end checked against the next one's start) either stops as
//   damaged, or
//   writes exactly the files one walk over the whole stream finds: the same
//   names, each byte at its place, each file made once.
#include "format/frame_index.h"
#include "format/little_endian.h"
#include "format/record_stream.h"
#include "launcher/common/frame_walk.h"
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

// The launchers' walk over each frame on its own, in order (the order does
// not matter to what is checked: a frame reads only what earlier frames
// handed on), with calls that keep the files in memory.
struct damage {};

struct walk_state {
    std::map<uint32_t, file_written>* files;
    std::vector<onefile::handed_file_view> handed;
    std::vector<bool> handed_ready;
    std::u16string name;
};

uintptr_t make_file(void* context, uint32_t record)
{
    walk_state* walk = (walk_state*)context;
    if (walk->files->count(record) != 0) {
        throw damage();  // made twice: the launchers refuse a name already there
    }
    (*walk->files)[record].name = walk->name;
    return record;
}

void take_name(void* context, const onefile::record_stream_parser* parser)
{
    walk_state* walk = (walk_state*)context;
    walk->name.clear();
    for (size_t i = 0; i < parser->name_length; i++) {
        walk->name += (char16_t)parser->name[i];
    }
}

void hand_over(void* context, uint32_t head, uintptr_t file, uint64_t size, uint32_t record)
{
    walk_state* walk = (walk_state*)context;
    CHECK(file == record && head < walk->handed.size() && !walk->handed_ready[head]);
    walk->handed[head] = {file, size, record};
    walk->handed_ready[head] = true;
}

bool wait_for_file(void* context, uint32_t head, onefile::handed_file_view* view)
{
    walk_state* walk = (walk_state*)context;
    if (!walk->handed_ready[head]) {
        throw damage();  // on the launchers the maker's end check stops the pool
    }
    *view = walk->handed[head];
    return true;
}

bool write_at(void* context, uintptr_t file, const unsigned char* bytes, size_t length, uint64_t offset)
{
    walk_state* walk = (walk_state*)context;
    CHECK(walk->files->count((uint32_t)file) == 1);
    file_written& written = (*walk->files)[(uint32_t)file];
    for (size_t i = 0; i < length; i++) {
        uint64_t at = offset + i;
        if (at >= written.content.size()) {
            written.content.resize((size_t)at + 1, 0);
            written.written.resize((size_t)at + 1, false);
        }
        CHECK(!written.written[(size_t)at]);
        written.written[(size_t)at] = true;
        written.content[(size_t)at] = bytes[i];
    }
    return true;
}

bool stop_asked(void*) { return false; }
void release(void*, uint32_t) {}
void close_file(void*, uintptr_t) {}
void count(void*, uint64_t) {}
[[noreturn]] void damaged(void*) { throw damage(); }

bool frames_walk(const onefile::frame_index_view& index, const unsigned char* stream,
                 std::map<uint32_t, file_written>* files)
{
    walk_state walk;
    walk.files = files;
    walk.handed.resize(index.count);
    walk.handed_ready.assign(index.count, false);
    const onefile::frame_walk_calls calls = {&walk,    stop_asked, take_name, make_file, hand_over, wait_for_file,
                                             write_at, release,    close_file, count,    damaged};
    try {
        for (uint32_t position = 0; position < index.count; position++) {
            const onefile::frame_entry frame = onefile::frame_at(index, position);
            CHECK(onefile::walk_frame(index, position, stream + frame.stream_offset, calls));
        }
    } catch (const damage&) {
        return false;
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
        CHECK(file.name == truth[record].name && file.content.size() == truth[record].size);
        CHECK(file.content == truth[record].content);
        for (bool byte_written : file.written) {
            CHECK(byte_written);
        }
    }
    return 0;
}
