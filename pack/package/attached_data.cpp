/*
 * Compresses the packed files into the attached data. The record stream holds, for each file, its
 * UTF-16 name with a zero terminator, a 64-bit size and the content, and ends with a zero marker.
 * plan_frames cuts that stream into frames, record_stream_source fills them one at a time on the
 * calling thread, frame_pool's workers compress them, and write_attached_data writes them in frame
 * order, then the trailer and, when asked, the frame index. Job objects are reused once their
 * frame is written. A file whose size, length or modification time changes while it is read fails
 * the run.
 */
#include "pack/package/attached_data.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace onefile {

namespace {

// ZSTD_paramSwitch_e's values (declared only in zstd's experimental part,
// but fixed): the switch is set either way, never left to zstd's choice.
const int zstd_switch_enable = 1;
const int zstd_switch_disable = 2;
// The input a frame's compressor takes between two progress figures.
const size_t progress_piece = 1 << 20;

// Turns a zstd result that is an error code into a pack_error naming the step.
void check_zstd(size_t result, const char* what)
{
    if (ZSTD_isError(result)) {
        throw pack_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
    }
}

std::string changed_message(const package_entry& entry)
{
    return quoted(entry.source) + " changed while it was being packed";
}

// The error_code overload turns a vanished or unreadable file into a pack_error naming it, instead
// of a filesystem_error.
fs::file_time_type modification_time(const package_entry& entry)
{
    std::error_code error;
    fs::file_time_type time = fs::last_write_time(entry.source, error);
    if (error) {
        throw pack_error("cannot read " + quoted(entry.source) + ": " + error.message());
    }
    return time;
}

// The record stream's bytes in order, handed out in pieces of any length:
// each file is opened when its content begins and checked when it ends, so
// a file may span pieces.
class record_stream_source {
public:
    // Only references are held, so entries and state must outlive the source, as they do in
    // write_attached_data.
    record_stream_source(const std::vector<package_entry>& entries, packing_progress& state)
        : entries_(entries), state_(state)
    {
    }

    // Fills exactly length bytes (the plan never asks past the stream's end).
    void fill(unsigned char* out, size_t length)
    {
        // Each pass serves, in this order, header bytes still pending, then the open file's
        // content, then the start of the next record. A 3-byte file thus yields its name,
        // terminator and size field, then its 3 content bytes.
        while (length > 0) {
            if (pending_at_ < pending_.size()) {
                size_t take = std::min(length, pending_.size() - pending_at_);
                std::copy(pending_.begin() + (ptrdiff_t)pending_at_,
                          pending_.begin() + (ptrdiff_t)(pending_at_ + take), out);
                pending_at_ += take;
                out += take;
                length -= take;
                continue;
            }
            if (file_) {
                size_t take = (size_t)std::min<uint64_t>(length, content_left_);
                // A short read means the file shrank after its size was checked, and the file is
                // refused rather than padded.
                if (file_->read_some(out, take) != take) {
                    throw pack_error(changed_message(entries_[next_ - 1]));
                }
                state_.bytes_read += take;
                content_left_ -= take;
                out += take;
                length -= take;
                // end_file runs as soon as the last content byte is taken, not on the next fill,
                // so the check also happens when the stream's final piece ends exactly at the
                // file's end.
                if (content_left_ == 0) {
                    end_file();
                }
                continue;
            }
            begin_next();
        }
    }

private:
    void begin_next()
    {
        byte_builder header;
        // The end marker, a lone zero u16, comes after the last entry. Asking for more after it is
        // an internal error, since plan_frames sized the frames to the stream.
        if (next_ == entries_.size()) {
            if (ended_) {
                throw pack_error("internal error: the record stream was read past its end");
            }
            ended_ = true;
            header.u16(0);
        } else {
            const package_entry& entry = entries_[next_++];
            // An empty name would produce only the terminator, which is the same two bytes as the
            // end marker.
            if (entry.name.empty()) {
                throw pack_error("empty name for " + quoted(entry.source));
            }
            header.utf16(entry.name);
            header.u16(0);
            unsigned char size_field[8];
            put_u64(size_field, entry.size);
            for (unsigned char byte : size_field) {
                header.bytes.push_back(byte);
            }
            // The time is taken before the file is opened and compared again in end_file, so a
            // write during reading is caught even when the size stays the same.
            modified_before_ = modification_time(entry);
            file_ = std::make_unique<input_file>(entry.source);
            if (file_->size() != entry.size) {
                throw pack_error(changed_message(entry));
            }
            content_left_ = entry.size;
            // An empty file has no content to read, so it is ended at once, and the growth and
            // time checks still run.
            if (content_left_ == 0) {
                end_file();
            }
        }
        pending_ = std::move(header.bytes);
        pending_at_ = 0;
    }

    void end_file()
    {
        const package_entry& entry = entries_[next_ - 1];
        unsigned char extra;
        // Any byte past the recorded size means the file grew while it was being packed.
        if (file_->read_some(&extra, 1) != 0 || modification_time(entry) != modified_before_) {
            throw pack_error(changed_message(entry));
        }
        file_.reset();
        state_.files_done++;
    }

    const std::vector<package_entry>& entries_;
    packing_progress& state_;
    size_t next_ = 0;
    bool ended_ = false;
    std::vector<unsigned char> pending_;
    size_t pending_at_ = 0;
    std::unique_ptr<input_file> file_;
    uint64_t content_left_ = 0;
    fs::file_time_type modified_before_;
};

// Shared between the writing thread and one worker. done and error are read and written under the
// pool's mutex, while consumed and produced are atomics read without it.
struct frame_job {
    size_t position = 0;
    // Kept from frame to frame (a fresh buffer of this size costs a page
    // fault a page) and left uninitialised: both are written whole before
    // they are read.
    std::unique_ptr<unsigned char[]> content;
    size_t content_capacity = 0;
    size_t content_size = 0;
    std::unique_ptr<unsigned char[]> compressed;
    size_t compressed_capacity = 0;
    size_t compressed_size = 0;
    std::string error;
    bool done = false;
    // How far its compressing is, read by the writer's progress.
    std::atomic<uint64_t> consumed{0};
    std::atomic<uint64_t> produced{0};
};

// Frames compressed side by side, each on its own with one zstd context
// per worker: a frame's bytes depend on its content and the settings only,
// never on the worker count.
class frame_pool {
public:
    // Starts every worker at once, and each then waits on wake_workers_ for a job.
    frame_pool(const compression_settings& settings, unsigned workers) : settings_(settings)
    {
        for (unsigned i = 0; i < workers; i++) {
            threads_.emplace_back([this] { work(); });
        }
    }

    // closing_ is set under the lock and notify_all follows, so every idle worker sees it. A
    // worker busy with a frame finishes that frame before returning, and the joins wait for it.
    ~frame_pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            // Only a failure leaves frames waiting: nobody will write them.
            waiting_.clear();
        }
        wake_workers_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // One job needs only one worker, so notify_one is enough.
    void submit(std::shared_ptr<frame_job> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(std::move(job));
        wake_workers_.notify_one();
    }

    // Waits until job is compressed.
    // Waits until job is compressed, calling tick every quarter second
    // meanwhile (without the pool's lock held).
    void wait(const std::shared_ptr<frame_job>& job, const std::function<void()>& tick)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for returns false after 250 ms if done is still unset. tick then runs with the lock
        // released, so workers can mark jobs done while it reads the atomics.
        while (!job_done_.wait_for(lock, std::chrono::milliseconds(250), [&] { return job->done; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
        // A worker's failure reaches the writing thread here, as a pack_error with the same
        // message.
        if (!job->error.empty()) {
            throw pack_error(job->error);
        }
    }

private:
    void work()
    {
        // One context per worker, freed by ZSTD_freeCCtx when the worker returns. A failed
        // creation leaves nullptr, which compress reports for each job it is given.
        std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
        for (;;) {
            std::shared_ptr<frame_job> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_workers_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
                // Woken with an empty queue only when closing, so the worker returns.
                if (waiting_.empty()) {
                    return;
                }
                job = waiting_.front();
                waiting_.pop_front();
            }
            std::string error;
            // A failure is stored as text rather than thrown, so that wait can rethrow it on the
            // writing thread.
            try {
                compress(context.get(), *job);
            } catch (const pack_error& failure) {
                error = failure.what();
            } catch (const std::bad_alloc&) {
                error = "out of memory while compressing";
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->error = error;
                job->done = true;
            }
            job_done_.notify_all();
        }
    }

    void compress(ZSTD_CCtx* c, frame_job& job)
    {
        if (c == nullptr) {
            throw pack_error("zstd: out of memory");
        }
        // Parameters are reset too, so nothing carries over from the previous frame and the output
        // depends only on the content and the settings.
        ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, settings_.level), "level");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum flag");
        // Each frame records a checksum, and records its content size in its header because of the
        // pledged size set below.
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size flag");
        check_zstd(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching,
                                          settings_.long_distance_matching ? zstd_switch_enable : zstd_switch_disable),
                   "long-distance matching");
        // ZSTD_compressBound bytes always hold the whole frame, so the output never fills up. The
        // buffer only ever grows and is kept for later frames.
        size_t bound = ZSTD_compressBound(job.content_size);
        if (job.compressed_capacity < bound) {
            job.compressed.reset(new unsigned char[bound]);
            job.compressed_capacity = bound;
        }
        check_zstd(ZSTD_CCtx_setPledgedSrcSize(c, job.content_size), "content size");
        // Fed a piece at a time, so that progress can be told while a
        // large frame compresses.
        ZSTD_outBuffer output = {job.compressed.get(), bound, 0};
        size_t at = 0;
        for (;;) {
            // Example: a 2.5 MiB frame is fed as [0, 1 MiB), then [1, 2 MiB), then [2, 2.5 MiB)
            // with ZSTD_e_end. pos starts at at and size is end, so each call sees only the new
            // piece.
            size_t end = std::min(job.content_size, at + progress_piece);
            ZSTD_inBuffer input = {job.content.get(), end, at};
            const ZSTD_EndDirective directive = end == job.content_size ? ZSTD_e_end : ZSTD_e_continue;
            size_t remaining;
            do {
                remaining = ZSTD_compressStream2(c, &output, &input, directive);
                check_zstd(remaining, "compress");
            } while (input.pos < input.size || (directive == ZSTD_e_end && remaining != 0));
            at = end;
            // Updated after each piece, so the writer's tick can show this frame's progress before
            // it finishes.
            job.consumed = at;
            job.produced = output.pos;
            if (directive == ZSTD_e_end) {
                break;
            }
        }
        job.compressed_size = output.pos;
    }

    const compression_settings& settings_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_workers_;
    std::condition_variable job_done_;
    std::deque<std::shared_ptr<frame_job>> waiting_;
    bool closing_ = false;
};

} // namespace

uint64_t record_stream_length(const std::vector<package_entry>& entries)
{
    // The sum of every record's length plus the end marker, which is the length
    // record_stream_source produces and progress reports as stream_length.
    uint64_t length = record_end_marker_size;
    for (const package_entry& entry : entries) {
        length += record_stream_bytes(entry.name.size(), entry.size);
    }
    return length;
}

uint64_t frame_target_length(const std::vector<package_entry>& entries)
{
    uint64_t in_large_files = 0;
    uint64_t total = 0;
    for (const package_entry& entry : entries) {
        total += entry.size;
        if (entry.size >= large_file_size) {
            in_large_files += entry.size;
        }
    }
    // The large-file target is chosen when files of at least large_file_size make up half the
    // bytes or more. For example, 60 MB of large files in 100 MB picks it. An empty list gives 0
    // >= 0 and picks it too.
    return in_large_files * 2 >= total ? frame_target_large_files : frame_target_small_files;
}

std::vector<frame_entry> plan_frames(const std::vector<package_entry>& entries, uint64_t target)
{
    std::vector<frame_entry> frames;
    frame_entry current = {};
    current.place = frame_place_at_name;
    uint64_t record_start = 0;
    // Closes the current frame at `at` and opens the next one, recording its record, whether it
    // starts at the name or inside the content, and the content offset there.
    auto cut = [&](uint64_t at, uint32_t record, uint32_t place, uint64_t content_offset) {
        current.stream_length = at - current.stream_offset;
        frames.push_back(current);
        current = {};
        current.stream_offset = at;
        current.record = record;
        current.place = place;
        current.content_offset = content_offset;
    };
    // Runs one index past the last entry, so the end marker is treated as a record too.
    for (size_t index = 0; index <= entries.size(); index++) {
        const bool end_marker = index == entries.size();
        const uint32_t record = (uint32_t)index;
        uint64_t header = end_marker ? (uint64_t)record_end_marker_size
                                     : 2 * (entries[index].name.size() + 1) + (uint64_t)record_size_field;
        uint64_t size = end_marker ? 0 : entries[index].size;
        uint64_t content_start = record_start + header;
        uint64_t record_end = content_start + size;
        // Every cut that falls in this record: at its name when the target
        // falls there or in its header (a frame is never longer than the
        // target), else where the target falls in its content.
        while (current.stream_offset + target < record_end) {
            uint64_t at = current.stream_offset + target;
            // Example with target 100, a frame at 0, and a record at 90..250 whose content starts
            // at 110: at = 100 is not past 110, so the cut falls at the name, 90. From 90, at =
            // 190 lies in the content, so the cut is at 190 with content offset 80. From 190, 290
            // is not below 250, so the loop stops.
            if (at <= content_start) {
                if (record_start == current.stream_offset) {
                    break;  // a header longer than a frame: not with these targets
                }
                cut(record_start, record, frame_place_at_name, 0);
            } else {
                cut(at, record, frame_place_in_content, at - content_start);
            }
        }
        record_start = record_end;
    }
    // The last frame runs to the stream's end, which includes the end marker.
    current.stream_length = record_start - current.stream_offset;
    frames.push_back(current);
    return frames;
}

uint64_t write_attached_data(const std::vector<package_entry>& entries, const compression_settings& settings,
                             const byte_writer& write, const progress_callback& progress,
                             const byte_writer& record_stream, std::vector<unsigned char>* frame_index)
{
    // Record indices are stored as uint32_t in the frame entries.
    if (entries.size() >= UINT32_MAX) {
        throw pack_error("too many files for one package");
    }
    write(attached_header, sizeof attached_header);
    packing_progress state;
    state.stream_length = record_stream_length(entries);
    // A non-zero settings.frame_length replaces the target computed from the files.
    std::vector<frame_entry> frames = plan_frames(entries, settings.frame_length ? settings.frame_length
                                                                                : frame_target_length(entries));
    if (frames.size() > frame_count_limit) {
        throw pack_error("too many frames for one package");
    }
    record_stream_source source(entries, state);
    // Never more workers than frames and never fewer than one: 8 threads with 3 frames gives 3
    // workers.
    unsigned workers = std::max(1u, std::min<unsigned>(settings.threads, (unsigned)frames.size()));
    frame_pool pool(settings, workers);
    // Frames in flight: one being compressed by each worker and one more
    // queued, so a worker never waits for the reading.
    std::deque<std::shared_ptr<frame_job>> in_flight;
    uint64_t written = sizeof attached_header;
    // Always waits for the oldest frame, so frames are written in order whichever worker finishes
    // first. It also records each frame's offset and length for the frame index.
    auto write_oldest = [&] {
        std::shared_ptr<frame_job> job = in_flight.front();
        pool.wait(job, [&] {
            // The frames written and the compressor's figures of those
            // still in hand.
            packing_progress now = state;
            for (const std::shared_ptr<frame_job>& pending : in_flight) {
                now.consumed += pending->consumed;
                now.produced += pending->produced;
            }
            if (progress) {
                progress(now);
            }
        });
        in_flight.pop_front();
        frame_entry& frame = frames[job->position];
        frame.data_offset = written;
        frame.data_length = job->compressed_size;
        write(job->compressed.get(), job->compressed_size);
        written += job->compressed_size;
        // state counts written frames only. The tick above adds the in-flight figures to a copy of
        // it.
        state.consumed += frame.stream_length;
        state.produced += job->compressed_size;
        state.bytes_written = written - sizeof attached_header;
        if (progress) {
            progress(state);
        }
    };
    // One job a frame in flight, used again in turn: a job comes round
    // again only after its frame was written.
    std::vector<std::shared_ptr<frame_job>> jobs(workers + 2);
    for (size_t position = 0; position < frames.size(); position++) {
        std::shared_ptr<frame_job>& job = jobs[position % jobs.size()];
        if (!job) {
            job = std::make_shared<frame_job>();
        }
        job->done = false;
        job->consumed = 0;
        job->produced = 0;
        job->position = position;
        job->content_size = (size_t)frames[position].stream_length;
        if (job->content_capacity < job->content_size) {
            job->content.reset(new unsigned char[job->content_size]);
            job->content_capacity = job->content_size;
        }
        // Read here, in frame order, because record_stream_source is sequential. The whole frame
        // is filled before submit, so a worker never sees a partly read frame.
        source.fill(job->content.get(), job->content_size);
        // When given, record_stream receives each frame's uncompressed bytes in stream order.
        if (record_stream) {
            record_stream(job->content.get(), job->content_size);
        }
        if (progress) {
            progress(state);
        }
        pool.submit(job);
        in_flight.push_back(job);
        // Keeps at most workers+1 frames in flight: one being compressed by each worker and one
        // queued.
        while (in_flight.size() > workers + 1) {
            write_oldest();
        }
    }
    // Writes the remaining frames, still in order.
    while (!in_flight.empty()) {
        write_oldest();
    }

    uint64_t before_count = written + 1;
    unsigned char trailer[attached_trailer_size];
    make_attached_trailer(trailer, before_count);
    write(trailer, sizeof trailer);

    // Built from the offsets write_oldest recorded, so it is complete only here, after every frame
    // has been written.
    if (frame_index) {
        frame_index->assign(frame_index_size((uint32_t)frames.size()), 0);
        make_frame_index_header(frame_index->data(), (uint32_t)frames.size());
        for (size_t position = 0; position < frames.size(); position++) {
            make_frame_index_entry(frame_index->data() + frame_index_header_size + position * frame_index_entry_size,
                                   frames[position]);
        }
    }

    // The final report sets consumed to the whole stream and marks the run finished.
    state.consumed = state.stream_length;
    state.finished = true;
    if (progress) {
        progress(state);
    }
    return before_count + 8;
}

} // namespace onefile
