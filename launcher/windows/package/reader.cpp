/*
 * Decodes the package's attached data as one zstd stream through a single module-wide reader.
 * open_attached_data finds the resource, and open_attached_bytes checks its header, allocates the
 * window and decoder, and points the input past the header. fill_window decodes more only once
 * every byte in the window has been handed out. next_attached_bytes hands out the whole rest of
 * the window, while read_attached copies exact counts across refills. close_attached_data frees
 * the decoder and window, so reads must come after an open and before the close.
 */
#include "launcher/windows/package/reader.h"

#include "format/attached_data.h"
#include "format/resource_ids.h"
#include "launcher/windows/package/resources.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"

#include <windows.h>
#include <zstd.h>

#include <stdlib.h>
#include <string.h>

// Upper bound on decoded output per decoder call; window_was_full compares against it.
enum { decode_window_size = 131072 };

struct attached_data_reader_record {
    ZSTD_inBuffer input;
    ZSTD_DCtx* decoder;
    unsigned char* decode_window;
    // Between decoder calls: size = bytes held, pos = next byte to hand out.
    ZSTD_outBuffer window;
    // The last decoder call filled the window, so it may hold more output.
    bool window_was_full;
    const unsigned char* attached;
    uint64_t attached_length;
};

// The only reader: every function here works on this one record, so two streams cannot be read at
// once.
static attached_data_reader_record attached_data_reader;

static const char header_message[] = "Error, couldn't find attached data header.";
static const char decode_message[] = "Error, couldn't decode attached data.";

void open_attached_bytes(const unsigned char* data, uint64_t length)
{
    if (!onefile::has_attached_header(data, length)) {
        fatal_error(header_message);
    }
    attached_data_reader_record& reader = attached_data_reader;
    reader.decode_window = (unsigned char*)malloc(decode_window_size);
    if (reader.decode_window == NULL) {
        fatal_error("Error, couldn't allocate memory.");
    }
    reader.decoder = ZSTD_createDCtx();
    if (reader.decoder == NULL) {
        fatal_error("Error, couldn't allocate memory.");
    }
    // The input is the bytes after the header, decoded where they lie; attached keeps the whole
    // block, header included, for attached_data_bytes.
    reader.input.src = data + onefile::attached_header_size;
    reader.input.size = (size_t)(length - onefile::attached_header_size);
    reader.input.pos = 0;
    reader.window.dst = reader.decode_window;
    reader.window.size = 0;
    reader.window.pos = 0;
    reader.window_was_full = false;
    reader.attached = data;
    reader.attached_length = length;
    // How much there is to unpack, for a progress display: known when the
    // attached data is one frame that says its content size (the trailer
    // follows it, or nothing does).
    unsigned long long content = ZSTD_getFrameContentSize(reader.input.src, reader.input.size);
    // Example: a 1000-byte frame followed only by the trailer gives 1000 plus the trailer size
    // equal to the input size, so the total is set. With a second frame after it, neither test
    // holds and unpack_total is left as it was.
    size_t frame = ZSTD_findFrameCompressedSize(reader.input.src, reader.input.size);
    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR && !ZSTD_isError(frame) &&
        (frame == reader.input.size || frame + onefile::attached_trailer_size == reader.input.size)) {
        launcher_state.unpack_total = content;
    }
}

void attached_data_bytes(const unsigned char** data, uint64_t* length)
{
    *data = attached_data_reader.attached;
    *length = attached_data_reader.attached_length;
}

void fatal_decode_error()
{
    fatal_error(decode_message);
}

void open_attached_data()
{
    package_resource resource;
    if (!find_package_resource(onefile::attached_data_resource_id, &resource) || resource.bytes == NULL) {
        fatal_error(header_message);
    }
    open_attached_bytes(resource.bytes, resource.size);
}

// Makes the window hold bytes not yet handed out, decoding as needed.
static void fill_window()
{
    attached_data_reader_record& reader = attached_data_reader;
    // A decoder call may consume input yet write nothing, leaving the window empty again, so this
    // repeats until bytes appear.
    while (reader.window.pos == reader.window.size) {
        if (reader.input.pos == reader.input.size && !reader.window_was_full) {
            // All input consumed and the decoder holds nothing more.
            fatal_error(decode_message);
        }
        // pos 0 and size of the full window ask for up to 128 KiB. Afterwards size becomes what
        // was written and pos returns to 0, the between-calls meaning of these fields.
        reader.window.pos = 0;
        reader.window.size = decode_window_size;
        size_t result = ZSTD_decompressStream(reader.decoder, &reader.window, &reader.input);
        reader.window_was_full = reader.window.pos == decode_window_size;
        if (ZSTD_isError(result)) {
            fatal_error(decode_message);
        }
        reader.window.size = reader.window.pos;
        reader.window.pos = 0;
    }
}

void next_attached_bytes(const unsigned char** data, size_t* length)
{
    attached_data_reader_record& reader = attached_data_reader;
    fill_window();
    *data = reader.decode_window + reader.window.pos;
    *length = reader.window.size - reader.window.pos;
    // The whole window is handed out at once, so the next call decodes over these bytes; that is
    // why *data lasts only until then.
    reader.window.pos = reader.window.size;
}

void read_attached(void* destination, uint64_t count)
{
    attached_data_reader_record& reader = attached_data_reader;
    unsigned char* out = (unsigned char*)destination;
    // Example: count 200000 with 50000 bytes left copies 50000, refills and copies 131072, then
    // refills and copies the last 18928.
    while (count > 0) {
        fill_window();
        size_t available = reader.window.size - reader.window.pos;
        size_t n = count < available ? (size_t)count : available;
        memcpy(out, reader.decode_window + reader.window.pos, n);
        reader.window.pos += n;
        out += n;
        count -= n;
    }
}

void close_attached_data()
{
    ZSTD_freeDCtx(attached_data_reader.decoder);
    free(attached_data_reader.decode_window);
    // Nulled so that a second close frees nothing twice; zstd and free both accept NULL.
    attached_data_reader.decoder = NULL;
    attached_data_reader.decode_window = NULL;
}
