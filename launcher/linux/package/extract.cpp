// The attached data's decoder and the record stream, written out as files.
#include "launcher/linux/package/extract.h"

#include "format/attached_data.h"
#include "format/linux_package.h"
#include "format/record_names.h"
#include "format/record_stream.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/package/links.h"
#include "launcher/linux/package/parallel_extract.h"
#include "launcher/linux/package/record_rules.h"
#include "launcher/linux/run_folder/record_files.h"
#include "launcher/linux/run_folder/run_folder.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/base/text.h"
#include "launcher/linux/unpack_progress/progress_line.h"

// For ZSTD_createDCtx_advanced: the window's memory is ours to give.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { decode_window_size = 131072 };

static const char decode_message[] = "Error, couldn't decode attached data.";

static unsigned char decode_window[decode_window_size];
static onefile::record_stream_parser record_stream;
static char record_name[path_capacity];

struct decoder_record {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;
    // The last call filled the window, so the decoder may hold more.
    bool window_was_full;
};
static decoder_record decoder;

// The decoder's memory: a large block (the window, up to 128 MiB for a
// package of one frame) mapped on its own with huge pages asked for, so
// that its first touch costs a few faults rather than one a page; the
// rest from malloc. A header before each block says which it was.
enum : size_t {
    block_header = 16,
    huge_block_least = 2u << 20,
};

static void* window_alloc(void*, size_t size)
{
    unsigned char* block;
    if (size >= huge_block_least) {
        void* mapped = mmap(nullptr, size + block_header, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        madvise(mapped, size + block_header, MADV_HUGEPAGE);
        block = (unsigned char*)mapped;
    } else {
        block = (unsigned char*)malloc(size + block_header);
        if (block == nullptr) {
            return nullptr;
        }
    }
    memcpy(block, &size, sizeof size);
    return block + block_header;
}

static void window_free(void*, void* address)
{
    if (address == nullptr) {
        return;
    }
    unsigned char* block = (unsigned char*)address - block_header;
    size_t size;
    memcpy(&size, block, sizeof size);
    if (size >= huge_block_least) {
        munmap(block, size + block_header);
    } else {
        free(block);
    }
}

void check_attached_header()
{
    if (!onefile::has_attached_header(launcher.attached, launcher.attached_size)) {
        fatal_error("Error, couldn't find attached data header.");
    }
}

// The next decoded bytes; the data ending before the record stream does is
// the decode message, as on Windows.
static void next_decoded(const unsigned char** data, size_t* length)
{
    for (;;) {
        if (decoder.input.pos == decoder.input.size && !decoder.window_was_full) {
            fatal_error(decode_message);
        }
        ZSTD_outBuffer window = {decode_window, decode_window_size, 0};
        size_t result = ZSTD_decompressStream(decoder.context, &window, &decoder.input);
        if (ZSTD_isError(result)) {
            fatal_error(decode_message);
        }
        decoder.window_was_full = window.pos == decode_window_size;
        if (window.pos > 0) {
            __atomic_add_fetch(&launcher.unpacked_bytes, window.pos, __ATOMIC_RELAXED);
            *data = decode_window;
            *length = window.pos;
            return;
        }
    }
}


static void write_content(int file, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(file, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fatal_system_error("Error, couldn't unpack file to target path.", errno);
        }
        bytes += written;
        length -= (size_t)written;
    }
}

// Figures for whoever measures the unpacking (bench/), on standard error
// when VORLIX_ONEFILE_UNPACK_REPORT is 1: how many workers, and how long
// each was busy.
static void report_figures(const onefile::frame_index_view& index, const unpack_pool_figures& figures)
{
    const char* asked = getenv("VORLIX_ONEFILE_UNPACK_REPORT");
    if (asked == nullptr || strcmp(asked, "1") != 0) {
        return;
    }
    fprintf(stderr, "onefile unpack: %u frames, %u workers, busy ms:", index.count, figures.workers);
    for (uint32_t i = 0; i < figures.workers; i++) {
        fprintf(stderr, " %.1f", (double)figures.busy_ns[i] / 1e6);
    }
    fputs("\n", stderr);
}

// A package with a frame index: its frames unpacked side by side.
static bool extract_frames(const onefile::frame_index_view& index, bool (*interrupted)())
{
    if (!launcher.folder_made && !launcher.in_cache && index.stream_length > onefile::record_end_marker_size) {
        make_run_folder();
    }
    unpack_pool_figures figures = {};
    launcher.unpack_total = index.stream_length;
    bool finished = unpack_frames(index, interrupted, launcher.signal_fd, &figures);
    report_figures(index, figures);
    if (finished) {
        make_package_links();
    }
    close_record_folders();
    end_progress_line();
    return finished;
}

bool extract_files(bool (*interrupted)())
{
    begin_progress_line();
    onefile::frame_index_view frames;
    if (read_package_frame_index(&frames)) {
        return extract_frames(frames, interrupted);
    }
    ZSTD_customMem memory = {window_alloc, window_free, nullptr};
    decoder.context = ZSTD_createDCtx_advanced(memory);
    if (decoder.context == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    decoder.input.src = launcher.attached + onefile::attached_header_size;
    decoder.input.size = (size_t)(launcher.attached_size - onefile::attached_header_size);
    decoder.input.pos = 0;
    decoder.window_was_full = false;
    launcher.unpack_total = single_frame_content(decoder.input.src, decoder.input.size);

    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = nullptr;
    size_t input_length = 0;
    uint64_t index = 0;
    int file = -1;
    bool stopped = false;
    for (bool finished = false; !finished;) {
        switch (onefile::next_record_step(&record_stream, &input, &input_length, 0)) {
        case onefile::record_need_input:
            show_progress_line();
            next_decoded(&input, &input_length);
            break;
        case onefile::record_name_read:
            if (interrupted()) {
                stopped = true;
                finished = true;
                break;
            }
            record_name_on_disk(&record_stream, record_name, sizeof record_name);
            break;
        case onefile::record_size_read:
            if (!launcher.folder_made && !launcher.in_cache) {
                make_run_folder();
            }
            file = create_record_file(record_name, record_is_executable(index) ? 0700 : 0600);
            if (index == 0) {
                remember_program(record_name);
            }
            break;
        case onefile::record_content_read:
            write_content(file, record_stream.content, record_stream.content_length);
            // A large file does not hold an interrupt up until it is written.
            if (interrupted()) {
                close(file);
                stopped = true;
                finished = true;
            }
            break;
        case onefile::record_finished:
            close(file);
            file = -1;
            index++;
            break;
        case onefile::record_stream_finished:
            finished = true;
            break;
        case onefile::record_name_too_long:
            abort();
        }
    }
    if (!stopped) {
        make_package_links();
    }
    close_record_folders();
    ZSTD_freeDCtx(decoder.context);
    decoder.context = nullptr;
    end_progress_line();
    return !stopped;
}
