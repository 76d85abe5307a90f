// The record-stream parser: the same records whatever the pieces the
// stream arrives in, and the ends and errors a damaged stream gives.
#include "format/little_endian.h"
#include "format/record_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using onefile::record_stream_parser;

struct record {
    std::u16string name;
    std::string content;
};

// Each UTF-16 unit is written low byte first, then two zero bytes end the name. For example, u"ab"
// gives 61 00 62 00 00 00. An empty name gives only the two zero bytes, which is how the stream's
// end is written.
void put_name(std::vector<unsigned char>& out, const std::u16string& name)
{
    for (char16_t unit : name) {
        out.push_back((unsigned char)unit);
        out.push_back((unsigned char)(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Each record is its name, then 8 size bytes from put_u64, then the content bytes. An empty name
// follows the last record. For example, {u"last", "z"} takes 4*2+2 name bytes, 8 size bytes and 1
// content byte, which is 19 bytes, before the final 2.
std::vector<unsigned char> stream_of(const std::vector<record>& records)
{
    std::vector<unsigned char> out;
    for (const record& r : records) {
        put_name(out, r.name);
        unsigned char size[8];
        onefile::put_u64(size, r.content.size());
        out.insert(out.end(), size, size + 8);
        out.insert(out.end(), r.content.begin(), r.content.end());
    }
    put_name(out, u"");
    return out;
}

// Holds what one parse gave back: the rebuilt records, the step that ended it, and the largest
// content piece handed out, used to check the content limit.
struct parse_result {
    std::vector<record> records;
    onefile::record_step last = onefile::record_need_input;
    size_t taken = 0;  // bytes taken before the last step
    size_t largest_piece = 0;
};

// Feeds bytes in pieces of `piece` bytes and records what the parser says,
// checking the order of the steps as it goes.
parse_result parse(const std::vector<unsigned char>& bytes, size_t piece, size_t content_limit = 0)
{
    parse_result result;
    record_stream_parser parser;
    onefile::begin_record_stream(&parser);
    size_t offset = 0;
    const unsigned char* input = bytes.data();
    // The length starts at 0, so the first step can only ask for input.
    size_t length = 0;
    bool have_size = false;
    // The loop returns only when all bytes are handed over and the parser still asks for more, or
    // when the parser reports an ending step.
    for (;;) {
        onefile::record_step step = onefile::next_record_step(&parser, &input, &length, content_limit);
        switch (step) {
        case onefile::record_need_input: {
            // Every byte has been given and the parser still wants more, so the stream was cut
            // short and everything counts as taken.
            if (offset == bytes.size()) {
                result.last = step;
                result.taken = offset;
                return result;
            }
            // The last piece may be shorter. For example, 10 bytes in pieces of 4 arrive as 4, 4
            // and 2.
            size_t n = std::min(piece, bytes.size() - offset);
            input = bytes.data() + offset;
            length = n;
            offset += n;
            continue;
        }
        case onefile::record_name_read:
            // The parser's name buffer must hold a 0 unit right after the name's units.
            EXPECT_EQ(parser.name[parser.name_length], 0);
            result.records.push_back({std::u16string(parser.name, parser.name + parser.name_length), {}});
            // have_size checks that each record gives its size exactly once, after its name and
            // before any content or its finish.
            have_size = false;
            continue;
        case onefile::record_size_read:
            EXPECT_FALSE(have_size);
            have_size = true;
            continue;
        case onefile::record_content_read:
            EXPECT_TRUE(have_size);
            // Content pieces are never empty. The largest is kept so the limit test can check it.
            EXPECT_GT(parser.content_length, 0u);
            result.largest_piece = std::max(result.largest_piece, parser.content_length);
            result.records.back().content.append((const char*)parser.content, parser.content_length);
            continue;
        case onefile::record_finished:
            EXPECT_TRUE(have_size);
            // A record finishes only once the content collected equals the size that was read.
            EXPECT_EQ(result.records.back().content.size(), parser.size);
            have_size = false;
            continue;
        case onefile::record_stream_finished:
        case onefile::record_name_too_long:
            result.last = step;
            // Bytes given minus bytes still unread is what the parser consumed, so a byte after
            // the end marker is not counted.
            result.taken = offset - length;
            // Once ended, it stays ended and takes nothing more.
            EXPECT_EQ(onefile::next_record_step(&parser, &input, &length, content_limit), step);
            // The repeated call must not consume anything either.
            EXPECT_EQ(result.taken, offset - length);
            return result;
        }
    }
}

const std::vector<record> sample = {
    {u"app.exe", std::string(70000, 'x')},
    {u"empty.txt", ""},
    {u"sub\\dir/\u00e9t\u00e9.dat", "bytes\0with\0zeros"},
    {u"last", "z"},
};

TEST(RecordStream, EveryChunkingGivesTheSameRecords)
{
    std::vector<unsigned char> bytes = stream_of(sample);
    bytes.push_back(0xEE);  // after the end marker: never taken
    // Pieces of 1, 2 and 3 bytes split name units and size fields across calls. Pieces of 7, 8 and
    // 9 fall around the 8-byte size. 1 << 20 is larger than the whole stream, so it arrives in one
    // piece.
    for (size_t piece : {1, 2, 3, 7, 8, 9, 4096, 1 << 20}) {
        SCOPED_TRACE(piece);
        parse_result result = parse(bytes, piece);
        ASSERT_EQ(result.last, onefile::record_stream_finished);
        // Everything is taken except the trailing 0xEE.
        EXPECT_EQ(result.taken, bytes.size() - 1);
        ASSERT_EQ(result.records.size(), sample.size());
        for (size_t i = 0; i < sample.size(); i++) {
            EXPECT_EQ(result.records[i].name, sample[i].name);
            EXPECT_EQ(result.records[i].content, sample[i].content);
        }
    }
}

TEST(RecordStream, ContentPiecesKeepToTheLimit)
{
    // With the whole stream in one piece and a limit of 32768, the 70000 content bytes arrive as
    // 32768, 32768 and 4464.
    parse_result result = parse(stream_of(sample), 1 << 20, 32768);
    ASSERT_EQ(result.last, onefile::record_stream_finished);
    EXPECT_EQ(result.largest_piece, 32768u);
    EXPECT_EQ(result.records[0].content, sample[0].content);
}

TEST(RecordStream, StreamLengthMatchesTheBytes)
{
    // Starts from the end marker and adds each record's size, counted from its name's units and
    // its content size, to match what stream_of builds.
    uint64_t length = onefile::record_end_marker_size;
    for (const record& r : sample) {
        length += onefile::record_stream_bytes(r.name.size(), r.content.size());
    }
    EXPECT_EQ(length, stream_of(sample).size());
}

TEST(RecordStream, NamesUpToTheLauncherBufferAndNoLonger)
{
    // 1023 units and the 0 unit fill the buffer exactly.
    std::u16string longest(onefile::record_name_capacity - 1, u'n');
    // An odd piece size of 5 splits name units across calls.
    parse_result fits = parse(stream_of({{longest, "a"}}), 5);
    ASSERT_EQ(fits.last, onefile::record_stream_finished);
    EXPECT_EQ(fits.records[0].name, longest);

    // One unit more leaves no room for the 0 unit: the parser stops when
    // the unit after the buffer's last arrives, as the launcher does.
    std::vector<unsigned char> bytes = stream_of({{longest + u"n", "a"}});
    parse_result too_long = parse(bytes, 3);
    EXPECT_EQ(too_long.last, onefile::record_name_too_long);
    // 1024 'n' units and the 0 unit come to 1025 units, which is 2050 bytes taken when the parser
    // stops.
    EXPECT_EQ(too_long.taken, 2 * (size_t)onefile::record_name_capacity + 2);
}

TEST(RecordStream, ATruncatedStreamAsksForMoreWhereverItEnds)
{
    std::vector<unsigned char> bytes = stream_of(sample);
    // Cuts go byte by byte over the first 64 bytes, which cover the first name and its size field,
    // then in steps of 997 through the content. Every cut lies short of the end marker.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 64 ? 1 : 997)) {
        SCOPED_TRACE(cut);
        std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
        parse_result result = parse(part, 11);
        EXPECT_EQ(result.last, onefile::record_need_input);
        EXPECT_EQ(result.taken, cut);
    }
}

TEST(RecordStream, AnEmptyStreamIsJustTheEndMarker)
{
    // Only the two zero bytes of the end marker.
    parse_result result = parse(stream_of({}), 1);
    EXPECT_EQ(result.last, onefile::record_stream_finished);
    EXPECT_TRUE(result.records.empty());
}

} // namespace
