#include "launcher/windows/package/extract.h"

#include "format/record_names.h"
#include "format/record_stream.h"
#include "launcher/windows/package/parallel_extract.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/package/record_paths.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/system/relative_files.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder.h"
#include "launcher/windows/run_folder/parent.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    copy_chunk_size = 32768,
};

// The record being unpacked by the main thread.
static record_paths current_record;
static onefile::record_stream_parser record_stream;

// A file's content is written in chunks of copy_chunk_size bytes (the last
// one shorter), each only once all of it is decoded: a damaged package
// stops the launcher with the same bytes on disk wherever the decoder's
// window happens to end. A chunk that lies whole in the decoded window is
// written from there; one split across two windows is gathered here.
static unsigned char copy_buffer[copy_chunk_size];
struct content_chunk_record {
    uint64_t left;      // content bytes of the record not yet written
    uint32_t gathered;  // bytes of the next chunk in copy_buffer
};
static content_chunk_record content_chunk;

static uint32_t next_chunk_size()
{
    return content_chunk.left < copy_chunk_size ? (uint32_t)content_chunk.left : (uint32_t)copy_chunk_size;
}

static void write_chunk(HANDLE file, const unsigned char* bytes, uint32_t chunk)
{
    content_chunk.left -= chunk;
    DWORD written = 0;
    begin_disk_step();
    if (!WriteFile(file, bytes, chunk, &written, NULL)) {
        fatal_system_error("Error, couldn't unpack file to target path.", GetLastError());
    }
    end_disk_step();
    InterlockedExchangeAdd64(&launcher_state.unpacked_bytes, (LONG64)chunk);
}

// The record's name is read, judged, and the first one's path is the
// program's.
static void begin_record()
{
    take_record_name(&record_stream, &current_record);
    if (launcher_state.child_executable_path[0] == 0) {
        copy_wide(launcher_state.child_executable_path, current_record.full_path, child_path_capacity);
    }
}

// The staging folder of a --cache package is made (and held) by the cache;
// the tree is filled through a handle opened on it and checked to be the
// held folder.
static bool open_staging_root()
{
    HANDLE root = open_folder_itself(launcher_state.target_directory,
                                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                         SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    if (root == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (launcher_state.target_hold == NULL || !same_file(root, launcher_state.target_hold)) {
        CloseHandle(root);
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    set_record_root(root);
    return true;
}

// The tree's root ready to fill (in a disk step): the per-run folder made
// and marked, or the cache's staging folder opened. first_path names the
// first file in the line when it cannot be.
static void prepare_tree_root(const wchar_t* first_path)
{
    if (current_folder_life() == folder_run_pending) {
        if (!create_run_folder()) {
            fatal_open_error(first_path);
        }
        move_folder_life(folder_run_made);
    } else if (record_root() == NULL && !open_staging_root()) {
        fatal_open_error(first_path);
    }
}

// Its size is read too: the file is made (and the target directory first),
// relative to the handle of its folder.
static HANDLE create_record_file()
{
    begin_disk_step();
    prepare_tree_root(current_record.full_path);
    HANDLE file = create_record_file_under(NULL, current_record, true);
    track_open_file(file);
    end_disk_step();
    return file;
}

static void close_record_file(HANDLE file)
{
    begin_disk_step();
    CloseHandle(file);
    track_open_file(INVALID_HANDLE_VALUE);
    end_disk_step();
}

// A piece of content, at most what the next chunk still lacks.
static void take_content(HANDLE file, const unsigned char* piece, uint32_t length)
{
    uint32_t chunk = next_chunk_size();
    if (content_chunk.gathered == 0 && length == chunk) {
        write_chunk(file, piece, chunk);
        return;
    }
    memcpy(copy_buffer + content_chunk.gathered, piece, length);
    content_chunk.gathered += length;
    if (content_chunk.gathered == chunk) {
        content_chunk.gathered = 0;
        write_chunk(file, copy_buffer, chunk);
    }
}

// Figures for whoever measures the unpacking (bench/), on standard error
// when VORLIX_ONEFILE_UNPACK_REPORT is 1: how many workers, and how long
// each was busy.
static void report_figures(const onefile::frame_index_view& index, const unpack_pool_figures& figures)
{
    const char* asked = getenv("VORLIX_ONEFILE_UNPACK_REPORT");
    if (asked == NULL || strcmp(asked, "1") != 0) {
        return;
    }
    fprintf(stderr, "onefile unpack: %u frames, %u workers, busy ms:", index.count, figures.workers);
    for (uint32_t i = 0; i < figures.workers; i++) {
        fprintf(stderr, " %.1f", figures.busy_ms[i]);
    }
    fputs("\n", stderr);
    fflush(stderr);
}

// The program's record (the first) read through the single-thread reader,
// up to its name: false when the stream holds no record at all.
static bool peek_program_record()
{
    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = NULL;
    size_t input_length = 0;
    for (;;) {
        switch (onefile::next_record_step(&record_stream, &input, &input_length, 0)) {
        case onefile::record_need_input:
            next_attached_bytes(&input, &input_length);
            break;
        case onefile::record_name_read:
            return true;
        case onefile::record_stream_finished:
            return false;
        case onefile::record_name_too_long:
            abort();
        default:
            fatal_decode_error();
        }
    }
}

// A package with a frame index: its frames unpacked side by side. The
// program's record is looked at first, so that its path is known and a
// root that cannot be made is named by it, as the single thread names it;
// the root is made and marked before the first worker starts.
static void extract_frames(const onefile::frame_index_view& index)
{
    launcher_state.unpack_total = index.stream_length;
    if (peek_program_record()) {
        begin_record();
        begin_disk_step();
        prepare_tree_root(current_record.full_path);
        end_disk_step();
    }
    unpack_pool_figures figures = {};
    unpack_frames(index, &figures);
    report_figures(index, figures);
    begin_disk_step();
    close_record_folders();
    end_disk_step();
}

void extract_files()
{
    // Where the per-run folder goes is settled before the first record's
    // path (the program's) is made from it.
    begin_disk_step();
    if (current_folder_life() == folder_run_pending) {
        choose_unpack_parent();
    }
    end_disk_step();
    onefile::frame_index_view frames;
    if (read_package_frame_index(&frames)) {
        extract_frames(frames);
        return;
    }
    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = NULL;
    size_t input_length = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        // Content comes in pieces that never cross a chunk's end.
        size_t content_limit = next_chunk_size() - content_chunk.gathered;
        switch (onefile::next_record_step(&record_stream, &input, &input_length, content_limit)) {
        case onefile::record_need_input:
            next_attached_bytes(&input, &input_length);
            InterlockedExchangeAdd64(&launcher_state.unpacked_bytes, (LONG64)input_length);
            break;
        case onefile::record_name_read:
            begin_record();
            break;
        case onefile::record_size_read:
            file = create_record_file();
            content_chunk.left = record_stream.size;
            content_chunk.gathered = 0;
            break;
        case onefile::record_content_read:
            take_content(file, record_stream.content, (uint32_t)record_stream.content_length);
            break;
        case onefile::record_finished:
            close_record_file(file);
            file = INVALID_HANDLE_VALUE;
            break;
        case onefile::record_stream_finished:
            begin_disk_step();
            close_record_folders();
            end_disk_step();
            return;
        case onefile::record_name_too_long:
            // The name and its 0 unit cannot fit; nothing is stored past
            // the buffer's end.
            abort();
        }
    }
}
