// The unpacking pool over attached data built here, frame by frame, with
// cuts wherever a test wants them: files that span many frames, frames
// that begin right at a record or inside an empty stretch of names, and
// indexes that lie about where a frame begins.
#include "launcher/windows/package/parallel_extract.h"

#include "format/attached_data.h"
#include "format/frame_index.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/run_folder/record_folders.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zstd.h>

#include <stdint.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct packed_file {
    std::wstring name;
    bytes content;
};

bytes sample(size_t size, uint32_t seed)
{
    bytes out(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        out[i] = (unsigned char)(x >> 24);
    }
    return out;
}

void put_u64(bytes& out, uint64_t value)
{
    for (int i = 0; i < 8; i++) {
        out.push_back((unsigned char)(value >> (8 * i)));
    }
}

// Where each record lies in the stream, to say where a cut falls.
struct record_span {
    uint64_t start;
    uint64_t content_start;
    uint64_t content_end;
};

struct built_package {
    bytes attached;
    bytes index;
    std::vector<onefile::frame_entry> entries;
};

// The record stream of files cut at the offsets given (each at a record's
// start or inside a content), each piece its own frame, and its index.
built_package build(const std::vector<packed_file>& files, const std::vector<uint64_t>& cuts)
{
    bytes stream;
    std::vector<record_span> spans;
    for (const packed_file& file : files) {
        record_span span;
        span.start = stream.size();
        for (wchar_t unit : file.name) {
            stream.push_back((unsigned char)unit);
            stream.push_back((unsigned char)(unit >> 8));
        }
        stream.push_back(0);
        stream.push_back(0);
        put_u64(stream, file.content.size());
        span.content_start = stream.size();
        stream.insert(stream.end(), file.content.begin(), file.content.end());
        span.content_end = stream.size();
        spans.push_back(span);
    }
    const uint64_t end_marker = stream.size();
    stream.push_back(0);
    stream.push_back(0);

    built_package out;
    out.attached.assign(onefile::attached_header, onefile::attached_header + onefile::attached_header_size);
    std::vector<uint64_t> starts = {0};
    starts.insert(starts.end(), cuts.begin(), cuts.end());
    for (size_t i = 0; i < starts.size(); i++) {
        uint64_t begin = starts[i];
        uint64_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        onefile::frame_entry entry = {};
        entry.data_offset = out.attached.size();
        entry.stream_offset = begin;
        entry.stream_length = end - begin;
        entry.record = (uint32_t)spans.size();
        entry.place = onefile::frame_place_at_name;
        for (uint32_t r = 0; r < spans.size(); r++) {
            if (begin == spans[r].start) {
                entry.record = r;
                break;
            }
            if (begin > spans[r].content_start && begin < spans[r].content_end) {
                entry.record = r;
                entry.place = onefile::frame_place_in_content;
                entry.content_offset = begin - spans[r].content_start;
                break;
            }
        }
        EXPECT_TRUE(entry.place == onefile::frame_place_in_content || entry.record < spans.size() ||
                    begin == end_marker)
            << "cut " << begin << " falls inside a record's name or size";
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
        bytes frame(ZSTD_compressBound(end - begin));
        size_t length = ZSTD_compress2(context, frame.data(), frame.size(), stream.data() + begin, end - begin);
        ZSTD_freeCCtx(context);
        out.attached.insert(out.attached.end(), frame.begin(), frame.begin() + length);
        entry.data_length = length;
        out.entries.push_back(entry);
    }
    unsigned char trailer[onefile::attached_trailer_size];
    onefile::make_attached_trailer(trailer, out.attached.size() + 1);
    out.attached.insert(out.attached.end(), trailer, trailer + onefile::attached_trailer_size);
    return out;
}

bytes index_of(const std::vector<onefile::frame_entry>& entries)
{
    bytes index(onefile::frame_index_size((uint32_t)entries.size()));
    onefile::make_frame_index_header(index.data(), (uint32_t)entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        onefile::make_frame_index_entry(
            index.data() + onefile::frame_index_header_size + i * onefile::frame_index_entry_size, entries[i]);
    }
    return index;
}

bytes read_whole(const std::wstring& path)
{
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Pool : ::testing::Test {
    std::wstring folder;
    void SetUp() override
    {
        folder = scratch_folder(L"onefile_pool_", L"test");
        wcscpy(launcher_state.target_directory, folder.c_str());
    }
    void TearDown() override { remove_directory_tree(folder.c_str()); }

    // Opens the tree's root and unpacks; returns the workers' count.
    uint32_t unpack(const bytes& attached, const bytes& index)
    {
        HANDLE root = CreateFileW(folder.c_str(),
                                  FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, NULL);
        set_record_root(root);
        open_attached_bytes(attached.data(), attached.size());
        onefile::frame_index_view view;
        check_frame_index(index.data(), index.size(), &view);
        unpack_pool_figures figures = {};
        unpack_frames(view, &figures);
        close_record_folders();
        close_attached_data();
        return figures.workers;
    }

    void expect_files(const std::vector<packed_file>& files)
    {
        for (const packed_file& file : files) {
            std::wstring path = folder + L"\\" + file.name;
            EXPECT_EQ(read_whole(path), file.content) << std::string(file.name.begin(), file.name.end());
        }
    }
};

std::vector<packed_file> sample_files()
{
    return {
        {L"program.exe", sample(5000, 1)},
        {L"big\\spans.bin", sample(700000, 2)},
        {L"empty.txt", {}},
        {L"a\\b\\c\\small.txt", sample(10, 3)},
        {L"a\\b\\other.bin", sample(150000, 4)},
        {L"last.bin", sample(3, 5)},
    };
}

// Stream offsets of the sample's records: name units + 0 unit + size.
uint64_t record_start(const std::vector<packed_file>& files, size_t record)
{
    uint64_t at = 0;
    for (size_t i = 0; i < record; i++) {
        at += 2 * (files[i].name.size() + 1) + 8 + files[i].content.size();
    }
    return at;
}

uint64_t content_start(const std::vector<packed_file>& files, size_t record)
{
    return record_start(files, record) + 2 * (files[record].name.size() + 1) + 8;
}

TEST_F(Pool, FilesSpanningManyFramesComeOutWhole)
{
    auto files = sample_files();
    // The big file's content cut in five places (a chain of five
    // followers), a frame that begins at the empty file's record, one that
    // begins inside the last big file, and one that holds only the end.
    uint64_t big = content_start(files, 1);
    std::vector<uint64_t> cuts = {big + 1,      big + 100000,           big + 300000, big + 300001,
                                  big + 650000, record_start(files, 2), content_start(files, 4) + 7,
                                  record_start(files, 6)};
    built_package package = build(files, cuts);
    launcher_state.unpacked_bytes = 0;
    uint32_t workers = unpack(package.attached, index_of(package.entries));
    EXPECT_GE(workers, 1u);
    expect_files(files);
    // The progress count: every byte of the record stream (contents,
    // names, sizes, the end marker), once, so that it ends at the total.
    const onefile::frame_entry last = package.entries.back();
    EXPECT_EQ((uint64_t)launcher_state.unpacked_bytes, last.stream_offset + last.stream_length);
    // A name already there is an error in the pool: a second start of the
    // same records into the same tree is refused.
    EXPECT_EXIT(unpack(package.attached, index_of(package.entries)), ::testing::ExitedWithCode(2), "");
}

TEST_F(Pool, EveryFrameAtARecordStart)
{
    auto files = sample_files();
    std::vector<uint64_t> cuts;
    for (size_t r = 1; r <= files.size(); r++) {
        cuts.push_back(record_start(files, r));
    }
    built_package package = build(files, cuts);
    unpack(package.attached, index_of(package.entries));
    expect_files(files);
}

// An index that reads as well formed but says a frame begins elsewhere
// than where the one before it ended: refused, with the decode line.
struct Lie {
    const char* name;
    size_t frame;
    void (*change)(onefile::frame_entry& entry);
};

class LyingIndex : public Pool, public ::testing::WithParamInterface<Lie> {};

TEST_P(LyingIndex, IsRefused)
{
    auto files = sample_files();
    uint64_t big = content_start(files, 1);
    built_package package = build(files, {big + 100000, big + 300000, record_start(files, 2),
                                          record_start(files, 4), record_start(files, 6)});
    GetParam().change(package.entries[GetParam().frame]);
    bytes index = index_of(package.entries);
    EXPECT_EXIT(unpack(package.attached, index), ::testing::ExitedWithCode(2), "");
}

const Lie lies[] = {
    {"follower_offset_ahead", 1, [](onefile::frame_entry& e) { e.content_offset += 1; }},
    {"follower_offset_behind", 2, [](onefile::frame_entry& e) { e.content_offset -= 1; }},
    {"follower_of_another_record", 1, [](onefile::frame_entry& e) { e.record += 1; }},
    {"record_number_ahead", 3, [](onefile::frame_entry& e) { e.record += 1; }},
    {"end_marker_frame_names_a_record", 5, [](onefile::frame_entry& e) { e.record -= 1; }},
};

INSTANTIATE_TEST_SUITE_P(Index, LyingIndex, ::testing::ValuesIn(lies),
                         [](const ::testing::TestParamInfo<Lie>& info) { return std::string(info.param.name); });

}  // namespace
