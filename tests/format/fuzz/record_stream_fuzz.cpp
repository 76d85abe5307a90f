// libFuzzer target: the record-stream parser, fed any bytes in pieces of
// any size, with the name rule and the run-name parser on every name it
// hands out. The first input byte picks the piece size and the content
// limit; the rest is the stream.
#include "format/record_names.h"
#include "format/record_stream.h"
#include "format/run_names.h"

#include <stddef.h>
#include <stdint.h>

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t piece = (size_t)(data[0] & 0x3F) + 1;
    const size_t content_limit = (data[0] & 0x40) ? 0 : (size_t)(data[0] >> 7) * 5 + 3;
    data++;
    size--;

    static onefile::record_stream_parser parser;
    onefile::begin_record_stream(&parser);
    size_t offset = 0;
    const unsigned char* input = data;
    size_t length = 0;
    bool in_record = false;
    uint64_t content_seen = 0;
    for (;;) {
        const unsigned char* before = input;
        size_t length_before = length;
        onefile::record_step step = onefile::next_record_step(&parser, &input, &length, content_limit);
        // Input is only ever taken from the front of what was fed.
        CHECK(input >= before && (size_t)(input - before) == length_before - length);
        switch (step) {
        case onefile::record_need_input: {
            CHECK(length == 0);
            if (offset == size) {
                return 0;
            }
            size_t n = size - offset < piece ? size - offset : piece;
            input = data + offset;
            length = n;
            offset += n;
            break;
        }
        case onefile::record_name_read: {
            CHECK(!in_record);
            CHECK(parser.name_length > 0 && parser.name_length < onefile::record_name_capacity);
            CHECK(parser.name[parser.name_length] == 0);
            onefile::record_name_verdict verdict = onefile::judge_record_name(parser.name, parser.name_length);
            CHECK(verdict != onefile::record_name_empty && verdict != onefile::record_name_too_long_for_launcher);
            uint32_t pid = 0;
            uint64_t time = 0;
            if (onefile::parse_run_name(parser.name, parser.name_length, &pid, &time) != onefile::not_a_run_name) {
                CHECK(parser.name_length <= onefile::longest_run_name);
            }
            in_record = true;
            content_seen = 0;
            break;
        }
        case onefile::record_size_read:
            CHECK(in_record);
            break;
        case onefile::record_content_read:
            CHECK(in_record && parser.content_length > 0);
            CHECK(content_limit == 0 || parser.content_length <= content_limit);
            // Inside what was fed, and the bytes are readable.
            CHECK(parser.content >= data && parser.content + parser.content_length <= data + size);
            content_seen += parser.content_length;
            CHECK(content_seen <= parser.size);
            break;
        case onefile::record_finished:
            CHECK(in_record && content_seen == parser.size);
            in_record = false;
            break;
        case onefile::record_stream_finished:
        case onefile::record_name_too_long:
            CHECK(!in_record || step == onefile::record_name_too_long);
            CHECK(onefile::next_record_step(&parser, &input, &length, content_limit) == step);
            return 0;
        }
    }
}
