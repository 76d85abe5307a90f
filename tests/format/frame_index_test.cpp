// The frame index's checked reader: a well-formed index read back, and a
// table of indexes that lie about where the frames are.
#include "format/frame_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace onefile;

namespace {

// Three frames over attached data of 3 + 10 + 20 + 30 + 9 bytes: the first
// at record 0's name, the second inside record 0's content, the third at
// record 2's name.
std::vector<frame_entry> good_frames()
{
    // Data ranges 3–13, 13–33 and 33–63 cover everything between the 3 header bytes and the 9
    // closing bytes. Stream pieces 0–100, 100–150 and 150–220 follow each other without a gap.
    // Frame 1 starts 80 units into record 0's content.
    return {
        {3, 10, 0, 100, 0, frame_place_at_name, 0},
        {13, 20, 100, 50, 0, frame_place_in_content, 80},
        {33, 30, 150, 70, 2, frame_place_at_name, 0},
    };
}
const uint64_t good_attached_length = 3 + 10 + 20 + 30 + 9;

// Writes a header for count frames, then one entry per frame. Frames past count are left out, and
// entries past frames.size() stay zero, so the header's count and the entries can be made to
// disagree.
std::vector<unsigned char> build(const std::vector<frame_entry>& frames, uint32_t count)
{
    std::vector<unsigned char> out(frame_index_size(count));
    make_frame_index_header(out.data(), count);
    for (size_t i = 0; i < frames.size() && i < count; i++) {
        make_frame_index_entry(out.data() + frame_index_header_size + i * frame_index_entry_size, frames[i]);
    }
    return out;
}

bool reads(const std::vector<unsigned char>& bytes, uint64_t attached_length, frame_index_view* view)
{
    return read_frame_index(bytes.data(), bytes.size(), attached_length, view);
}

} // namespace

TEST(FrameIndex, RoundTrip)
{
    std::vector<frame_entry> frames = good_frames();
    std::vector<unsigned char> bytes = build(frames, 3);
    frame_index_view view{};
    ASSERT_TRUE(reads(bytes, good_attached_length, &view));
    EXPECT_EQ(view.count, 3u);
    // The longest piece is frame 0's 100. The stream ends at 150 + 70 = 220.
    EXPECT_EQ(view.longest_stream, 100u);
    EXPECT_EQ(view.stream_length, 220u);
    for (uint32_t i = 0; i < 3; i++) {
        frame_entry read = frame_at(view, i);
        EXPECT_EQ(read.data_offset, frames[i].data_offset);
        EXPECT_EQ(read.data_length, frames[i].data_length);
        EXPECT_EQ(read.stream_offset, frames[i].stream_offset);
        EXPECT_EQ(read.stream_length, frames[i].stream_length);
        EXPECT_EQ(read.record, frames[i].record);
        EXPECT_EQ(read.place, frames[i].place);
        EXPECT_EQ(read.content_offset, frames[i].content_offset);
    }
}

TEST(FrameIndex, RefusesAnIndexThatLies)
{
    struct lie {
        const char* what;
        std::function<void(std::vector<frame_entry>&)> change;
        uint64_t attached_length;
    };
    const lie lies[] = {
        {"frames out of order", [](auto& f) { std::swap(f[1], f[2]); }, good_attached_length},
        {"ranges overlapping", [](auto& f) { f[1].data_offset -= 1; f[1].data_length += 1; }, good_attached_length},
        {"a gap between ranges", [](auto& f) { f[2].data_offset += 1; f[2].data_length -= 1; }, good_attached_length},
        {"the last range past the end", [](auto& f) { f[2].data_length += 1; }, good_attached_length},
        {"frames short of the end", [](auto&) {}, good_attached_length + 1},
        {"the first frame after the header", [](auto& f) { f[0].data_offset = 4; f[0].data_length = 9; },
         good_attached_length},
        {"stream pieces overlapping", [](auto& f) { f[1].stream_offset = 99; f[1].stream_length = 51; },
         good_attached_length},
        {"an empty frame", [](auto& f) { f[2].stream_offset = 150; f[2].stream_length = 0; }, good_attached_length},
        {"a frame longer than the limit",
         [](auto& f) { f[2].stream_length = frame_stream_limit + 1; }, good_attached_length},
        {"the first frame not at the program's name", [](auto& f) { f[0].record = 1; }, good_attached_length},
        {"the first frame inside content", [](auto& f) { f[0].place = frame_place_in_content; },
         good_attached_length},
        {"records going back", [](auto& f) { f[1].record = 3; }, good_attached_length},
        {"a record's name met twice", [](auto& f) { f[1].place = frame_place_at_name; f[1].content_offset = 0; },
         good_attached_length},
        {"an unknown place", [](auto& f) { f[1].place = 2; }, good_attached_length},
        {"an offset with a name", [](auto& f) { f[2].content_offset = 1; }, good_attached_length},
        // The same record's frames move through its content exactly as
        // through the stream.
        {"content offsets shifted", [](auto& f) {
             // Splits frame 1 into data 13–23, stream 100–130 and a new frame at data 23–33,
             // stream 130–150, so data and stream still line up. Frame 1 starts at content offset
             // 80 and covers 30 stream units, so the next piece of record 0 must start at 110. 111
             // is the only thing wrong.
             f.insert(f.begin() + 2, frame_entry{23, 10, 130, 20, 0, frame_place_in_content, 111});
             f[1].data_length = 10;
             f[1].stream_length = 30;
         }, good_attached_length},
    };
    for (const lie& l : lies) {
        SCOPED_TRACE(l.what);
        std::vector<frame_entry> frames = good_frames();
        l.change(frames);
        frame_index_view view{};
        // The count is frames.size(), so a lie that adds a frame is still written whole.
        EXPECT_FALSE(reads(build(frames, (uint32_t)frames.size()), l.attached_length, &view));
    }
}

TEST(FrameIndex, RefusesABadHeader)
{
    std::vector<unsigned char> bytes = build(good_frames(), 3);
    frame_index_view view{};
    std::vector<unsigned char> bad = bytes;
    bad[0] = 'X';
    EXPECT_FALSE(reads(bad, good_attached_length, &view)) << "magic";
    bad = bytes;
    bad.pop_back();
    EXPECT_FALSE(reads(bad, good_attached_length, &view)) << "short";
    bad = bytes;
    bad.push_back(0);
    EXPECT_FALSE(reads(bad, good_attached_length, &view)) << "long";
    EXPECT_FALSE(reads(build({}, 0), good_attached_length, &view)) << "no frames";
    bad = bytes;
    // Byte 12 is a reserved word; any nonzero value is refused.
    bad[12] = 1;
    EXPECT_FALSE(reads(bad, good_attached_length, &view)) << "reserved word";
    // 5 bytes cannot hold both the attached data's header and its trailer.
    EXPECT_FALSE(reads(bytes, 5, &view)) << "attached data shorter than header and trailer";
}

TEST(FrameIndex, EndMatchesOnlyTheNextFramesStart)
{
    frame_entry next = {0, 0, 0, 0, 4, frame_place_in_content, 17};
    // A frame's end is either the end of everything (true) or a record, place and content offset.
    // It matches only when it equals the next frame's record, place and offset, and the end of
    // everything matches only when there is no next frame.
    EXPECT_TRUE(frame_end_matches({false, 4, frame_place_in_content, 17}, &next));
    EXPECT_FALSE(frame_end_matches({false, 4, frame_place_in_content, 16}, &next));
    EXPECT_FALSE(frame_end_matches({false, 5, frame_place_in_content, 17}, &next));
    EXPECT_FALSE(frame_end_matches({false, 4, frame_place_at_name, 0}, &next));
    EXPECT_FALSE(frame_end_matches({true, 0, 0, 0}, &next));
    EXPECT_TRUE(frame_end_matches({true, 0, 0, 0}, nullptr));
    EXPECT_FALSE(frame_end_matches({false, 4, frame_place_at_name, 0}, nullptr));
}
