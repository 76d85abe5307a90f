#include "pack/package/attached_data.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

// For ZSTD_getFrameProgression, in zstd's "static" part; its record has
// kept its layout since zstd 1.3, and the shared library exports it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace onefile {

namespace {

const size_t read_chunk_size = 1 << 20;
// ZSTD_paramSwitch_e's values (declared only in zstd's experimental part,
// but fixed): the switch is set either way, never left to zstd's choice.
const int zstd_switch_enable = 1;
const int zstd_switch_disable = 2;

void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result)) {
        throw pack_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
    }
}

// One zstd frame fed piece by piece; compressed output goes straight to the
// writer through one fixed buffer.
class frame_compressor {
public:
    frame_compressor(const compression_settings& settings, uint64_t content_size, const byte_writer& write,
                     const byte_writer& record_stream, packing_progress& state, const progress_callback& progress)
        : context_(ZSTD_createCCtx(), ZSTD_freeCCtx), output_(ZSTD_CStreamOutSize()), write_(write),
          record_stream_(record_stream), state_(state), progress_(progress)
    {
        if (!context_) {
            throw pack_error("zstd: out of memory");
        }
        ZSTD_CCtx* c = context_.get();
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, settings.level), "level");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, (int)attached_window_log), "window log");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum flag");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size flag");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching,
                                          settings.long_distance_matching ? zstd_switch_enable : zstd_switch_disable),
                   "long-distance matching");
        // Always the multithreaded mode, even for one thread: its output is
        // the same for every worker count, the single-threaded mode's is not.
        unsigned workers = settings.threads < 1 ? 1 : settings.threads;
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, (int)workers), "worker threads");
        check_zstd(ZSTD_CCtx_setPledgedSrcSize(c, content_size), "content size");
    }

    void feed(const void* data, size_t length)
    {
        if (record_stream_) {
            record_stream_(static_cast<const unsigned char*>(data), length);
        }
        ZSTD_inBuffer input = {data, length, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output = {output_.data(), output_.size(), 0};
            check_zstd(ZSTD_compressStream2(context_.get(), &output, &input, ZSTD_e_continue), "compress");
            emit(output);
            report();
        }
    }

    void finish()
    {
        ZSTD_inBuffer input = {nullptr, 0, 0};
        size_t remaining;
        do {
            ZSTD_outBuffer output = {output_.data(), output_.size(), 0};
            remaining = ZSTD_compressStream2(context_.get(), &output, &input, ZSTD_e_end);
            check_zstd(remaining, "compress");
            emit(output);
            report();
        } while (remaining != 0);
    }

    uint64_t bytes_written() const { return bytes_written_; }

private:
    // After every call into zstd (each returns within one piece of a job's
    // work, even while the workers hold all the input): the compressor's
    // own figures, so that progress moves while it catches up.
    void report()
    {
        if (!progress_) {
            return;
        }
        ZSTD_frameProgression figures = ZSTD_getFrameProgression(context_.get());
        state_.consumed = figures.consumed;
        state_.produced = figures.produced;
        state_.bytes_written = bytes_written_;
        progress_(state_);
    }

    void emit(const ZSTD_outBuffer& output)
    {
        if (output.pos > 0) {
            write_(output_.data(), output.pos);
            bytes_written_ += output.pos;
        }
    }

    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context_;
    std::vector<unsigned char> output_;
    const byte_writer& write_;
    const byte_writer& record_stream_;
    packing_progress& state_;
    const progress_callback& progress_;
    uint64_t bytes_written_ = 0;
};

std::string changed_message(const package_entry& entry)
{
    return quoted(entry.source) + " changed while it was being packed";
}

fs::file_time_type modification_time(const package_entry& entry)
{
    std::error_code error;
    fs::file_time_type time = fs::last_write_time(entry.source, error);
    if (error) {
        throw pack_error("cannot read " + quoted(entry.source) + ": " + error.message());
    }
    return time;
}

void pack_file_content(const package_entry& entry, frame_compressor& frame, std::vector<unsigned char>& buffer,
                       packing_progress& state)
{
    fs::file_time_type modified_before = modification_time(entry);
    input_file file(entry.source);
    if (file.size() != entry.size) {
        throw pack_error(changed_message(entry));
    }
    uint64_t remaining = entry.size;
    while (remaining > 0) {
        size_t want = remaining < buffer.size() ? (size_t)remaining : buffer.size();
        size_t got = file.read_some(buffer.data(), want);
        if (got != want) {
            throw pack_error(changed_message(entry));
        }
        state.bytes_read += got;
        frame.feed(buffer.data(), got);
        remaining -= got;
    }
    unsigned char extra;
    if (file.read_some(&extra, 1) != 0 || modification_time(entry) != modified_before) {
        throw pack_error(changed_message(entry));
    }
}

void pack_name(const std::u16string& name, frame_compressor& frame)
{
    byte_builder units;
    units.utf16(name);
    units.u16(0);
    frame.feed(units.bytes.data(), units.size());
}

} // namespace

uint64_t record_stream_length(const std::vector<package_entry>& entries)
{
    uint64_t length = record_end_marker_size;
    for (const package_entry& entry : entries) {
        length += record_stream_bytes(entry.name.size(), entry.size);
    }
    return length;
}

uint64_t write_attached_data(const std::vector<package_entry>& entries, const compression_settings& settings,
                             const byte_writer& write, const progress_callback& progress,
                             const byte_writer& record_stream)
{
    write(attached_header, sizeof attached_header);
    packing_progress state;
    state.stream_length = record_stream_length(entries);
    frame_compressor frame(settings, state.stream_length, write, record_stream, state, progress);
    std::vector<unsigned char> buffer(read_chunk_size);
    for (const package_entry& entry : entries) {
        if (entry.name.empty()) {
            throw pack_error("empty name for " + quoted(entry.source));
        }
        pack_name(entry.name, frame);
        unsigned char size_field[8];
        put_u64(size_field, entry.size);
        frame.feed(size_field, sizeof size_field);
        pack_file_content(entry, frame, buffer, state);
        state.files_done++;
    }
    pack_name(std::u16string(), frame);
    frame.finish();

    uint64_t before_count = sizeof attached_header + frame.bytes_written() + 1;
    unsigned char trailer[attached_trailer_size];
    make_attached_trailer(trailer, before_count);
    write(trailer, sizeof trailer);

    state.bytes_written = frame.bytes_written();
    state.consumed = state.stream_length;
    state.produced = frame.bytes_written();
    state.finished = true;
    if (progress) {
        progress(state);
    }
    return before_count + 8;
}

} // namespace onefile
