// The attached data's decoder and the record stream, written out as files.
#include "launcher/linux/package/extract.h"

#include "format/attached_data.h"
#include "format/linux_package.h"
#include "format/record_names.h"
#include "format/record_stream.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/package/links.h"
#include "launcher/linux/run_folder/record_files.h"
#include "launcher/linux/run_folder/run_folder.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/base/text.h"

#include <zstd.h>

#include <errno.h>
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
            *data = decode_window;
            *length = window.pos;
            return;
        }
    }
}

// The record's name, judged, as UTF-8 with '/' between its folders.
static void begin_record()
{
    if (onefile::judge_record_name(record_stream.name, record_stream.name_length) != onefile::record_name_taken) {
        fatal_error("Error, unsafe file name in attached data.");
    }
    if (utf16_to_utf8(record_stream.name, record_stream.name_length, false, record_name, sizeof record_name) < 0) {
        abort();
    }
    for (char* at = record_name; *at != 0; at++) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}

// Section 34's byte for the record, or 0 where it has none; the program is
// always executable.
static bool record_is_executable(uint64_t index)
{
    if (index == 0) {
        return true;
    }
    return index < launcher.file_mode_count && (launcher.file_modes[index] & onefile::file_mode_executable) != 0;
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

bool extract_files(bool (*interrupted)())
{
    decoder.context = ZSTD_createDCtx();
    if (decoder.context == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    decoder.input.src = launcher.attached + onefile::attached_header_size;
    decoder.input.size = (size_t)(launcher.attached_size - onefile::attached_header_size);
    decoder.input.pos = 0;
    decoder.window_was_full = false;

    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = nullptr;
    size_t input_length = 0;
    uint64_t index = 0;
    int file = -1;
    bool stopped = false;
    for (bool finished = false; !finished;) {
        switch (onefile::next_record_step(&record_stream, &input, &input_length, 0)) {
        case onefile::record_need_input:
            next_decoded(&input, &input_length);
            break;
        case onefile::record_name_read:
            if (interrupted()) {
                stopped = true;
                finished = true;
                break;
            }
            begin_record();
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
    return !stopped;
}
