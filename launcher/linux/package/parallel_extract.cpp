// A package with a frame index unpacked by a pool of threads: each takes
// the next frame, decodes it whole into its own buffer and writes what it
// holds. Who makes and who closes each file: launcher/common/unpack_plan.h.
//
// Safety is the single thread's: every file and folder is made relative to
// the per-run folder's descriptor, never through a link, with every name
// judged; the folder is made and marked before the first worker starts.
// A worker that fails hands its line to the pool and ends; the others stop
// at their next check, and the line is printed once they all have. An
// interrupt is seen by the main thread, which asks the workers to stop and
// waits for them: nothing is written after unpack_frames returns.
#include "launcher/linux/package/parallel_extract.h"

#include "format/attached_data.h"
#include "format/frame_index.h"
#include "format/record_stream.h"
#include "launcher/common/frame_walk.h"
#include "launcher/common/progress_text.h"
#include "launcher/common/unpack_plan.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/package/record_rules.h"
#include "launcher/linux/run_folder/record_files.h"
#include "launcher/linux/unpack_progress/progress_line.h"

#include <zstd.h>

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

static const char decode_message[] = "Error, couldn't decode attached data.";

enum {
    // A write between two looks at the stop flag.
    write_piece = 1 << 20,
    worker_stack_size = 256 << 10,
    failure_capacity = 16384,
};

// A file made by one frame and written by the chain of frames after it.
struct handed_file {
    int fd;
    uint64_t size;
    uint32_t record;
    bool ready;
    // The frames still to finish their part: the one at zero closes.
    uint32_t parts_left;
};

static struct {
    onefile::frame_index_view index;
    uint32_t next_frame;     // atomic
    int stop;                // atomic: a failure or an interrupt
    bool failed;
    char failure[failure_capacity];
    pthread_mutex_t lock;
    pthread_cond_t changed;
    handed_file* handed;     // one per frame, at the chain's head
    uint32_t workers;
    uint32_t running;        // atomic
    int all_done;            // eventfd the last worker writes
    // Set when one worker does it all on the main thread: no thread to
    // start, its failures end the start at once, signals read as it goes.
    bool (*interrupted_inline)();
    uint64_t busy_ns[onefile::unpack_worker_limit];
} pool;

static bool stop_asked()
{
    if (__atomic_load_n(&pool.stop, __ATOMIC_ACQUIRE) != 0) {
        return true;
    }
    // A lone worker runs on the main thread, which reads the signals and
    // draws the progress line itself.
    if (pool.interrupted_inline != nullptr) {
        show_progress_line();
        if (pool.interrupted_inline()) {
            __atomic_store_n(&pool.stop, 1, __ATOMIC_RELEASE);
            return true;
        }
    }
    return false;
}

static void ask_stop()
{
    pthread_mutex_lock(&pool.lock);
    __atomic_store_n(&pool.stop, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&pool.changed);
    pthread_mutex_unlock(&pool.lock);
}

static void worker_finished()
{
    if (__atomic_sub_fetch(&pool.running, 1, __ATOMIC_ACQ_REL) == 0) {
        uint64_t one = 1;
        while (write(pool.all_done, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

// A worker's fatal ending: the first line is kept, every worker stops.
[[noreturn]] static void worker_failed(const char* text)
{
    pthread_mutex_lock(&pool.lock);
    if (!pool.failed) {
        pool.failed = true;
        strncpy(pool.failure, text, sizeof pool.failure - 1);
    }
    __atomic_store_n(&pool.stop, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&pool.changed);
    pthread_mutex_unlock(&pool.lock);
    close_record_folders();
    worker_finished();
    pthread_exit(nullptr);
}

[[noreturn]] static void damaged()
{
    fatal_error(decode_message);
}

static uint64_t now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static void count_unpacked(uint64_t bytes)
{
    __atomic_add_fetch(&launcher.unpacked_bytes, bytes, __ATOMIC_RELAXED);
}

// Writes length bytes at offset; false when asked to stop part way.
static bool write_at(int fd, const unsigned char* bytes, size_t length, uint64_t offset)
{
    while (length > 0) {
        if (stop_asked()) {
            return false;
        }
        size_t piece = length < (size_t)write_piece ? length : (size_t)write_piece;
        ssize_t written = pwrite(fd, bytes, piece, (off_t)offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fatal_system_error("Error, couldn't unpack file to target path.", errno);
        }
        count_unpacked((uint64_t)written);
        bytes += written;
        offset += (uint64_t)written;
        length -= (size_t)written;
    }
    return true;
}

// The file the chain at head writes into, once its maker has handed it
// over; NULL when the pool stops first.
static handed_file* wait_for_file(uint32_t head)
{
    handed_file* file = &pool.handed[head];
    pthread_mutex_lock(&pool.lock);
    while (!file->ready && !stop_asked()) {
        pthread_cond_wait(&pool.changed, &pool.lock);
    }
    pthread_mutex_unlock(&pool.lock);
    return file->ready ? file : nullptr;
}

static void hand_over(uint32_t head, int fd, uint64_t size, uint32_t record)
{
    handed_file* file = &pool.handed[head];
    pthread_mutex_lock(&pool.lock);
    file->fd = fd;
    file->size = size;
    file->record = record;
    file->parts_left = 1 + onefile::frame_chain_length(pool.index, head);
    file->ready = true;
    pthread_cond_broadcast(&pool.changed);
    pthread_mutex_unlock(&pool.lock);
}

// One part of a handed file done: the last closes it.
static void release(handed_file* file)
{
    if (__atomic_sub_fetch(&file->parts_left, 1, __ATOMIC_ACQ_REL) == 0) {
        close(file->fd);
    }
}

// The walk's calls (launcher/common/frame_walk.h) on this platform.
struct walk_context {
    char name[path_capacity];
};

static bool walk_stop_asked(void*)
{
    return stop_asked();
}

static void walk_take_name(void* context, const onefile::record_stream_parser* parser)
{
    walk_context* walk = (walk_context*)context;
    record_name_on_disk(parser, walk->name, sizeof walk->name);
}

static uintptr_t walk_make_file(void* context, uint32_t record)
{
    walk_context* walk = (walk_context*)context;
    int fd = create_record_file(walk->name, record_is_executable(record) ? 0700 : 0600, false);
    if (record == 0) {
        remember_program(walk->name);
    }
    return (uintptr_t)fd;
}

static void walk_hand_over(void*, uint32_t head, uintptr_t file, uint64_t size, uint32_t record)
{
    hand_over(head, (int)file, size, record);
}

static bool walk_wait_for_file(void*, uint32_t head, onefile::handed_file_view* view)
{
    handed_file* file = wait_for_file(head);
    if (file == nullptr) {
        return false;
    }
    *view = {(uintptr_t)file->fd, file->size, file->record};
    return true;
}

static bool walk_write_at(void*, uintptr_t file, const unsigned char* bytes, size_t length, uint64_t offset)
{
    return write_at((int)file, bytes, length, offset);
}

static void walk_release(void*, uint32_t head)
{
    release(&pool.handed[head]);
}

static void walk_close_file(void*, uintptr_t file)
{
    close((int)file);
}

static void walk_count(void*, uint64_t bytes)
{
    count_unpacked(bytes);
}

[[noreturn]] static void walk_damaged(void*)
{
    damaged();
}

// The frame at position, decoded into buffer and written; false when the
// pool stopped first.
static bool unpack_frame(ZSTD_DCtx* decoder, unsigned char* buffer, uint32_t position)
{
    const onefile::frame_entry frame = onefile::frame_at(pool.index, position);
    const unsigned char* source = launcher.attached + frame.data_offset;
    const size_t source_length = (size_t)frame.data_length;
    if (ZSTD_getFrameContentSize(source, source_length) != frame.stream_length ||
        ZSTD_findFrameCompressedSize(source, source_length) != source_length) {
        damaged();
    }
    size_t decoded = ZSTD_decompressDCtx(decoder, buffer, (size_t)pool.index.longest_stream, source, source_length);
    if (ZSTD_isError(decoded) || decoded != frame.stream_length) {
        damaged();
    }
    if (stop_asked()) {
        return false;
    }
    walk_context walk;
    const onefile::frame_walk_calls calls = {
        &walk,          walk_stop_asked, walk_take_name, walk_make_file, walk_hand_over, walk_wait_for_file,
        walk_write_at,  walk_release,    walk_close_file, walk_count,    walk_damaged,
    };
    return onefile::walk_frame(pool.index, position, buffer, calls);
}

static void* worker(void* argument)
{
    const uint32_t slot = (uint32_t)(uintptr_t)argument;
    if (pool.interrupted_inline == nullptr) {
        set_worker_failure(worker_failed);
    }
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    size_t buffer_size = (size_t)pool.index.longest_stream;
    void* buffer = mmap(nullptr, buffer_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (decoder == nullptr || buffer == MAP_FAILED) {
        fatal_error("Error, couldn't allocate memory.");
    }
    // The buffer is written whole for every frame: huge pages spare most
    // of its first-touch faults where the kernel has them to give.
    madvise(buffer, buffer_size, MADV_HUGEPAGE);
    for (;;) {
        uint32_t position = __atomic_fetch_add(&pool.next_frame, 1, __ATOMIC_ACQ_REL);
        if (position >= pool.index.count || stop_asked()) {
            break;
        }
        uint64_t started = now_ns();
        bool went_on = unpack_frame(decoder, (unsigned char*)buffer, position);
        pool.busy_ns[slot] += now_ns() - started;
        if (!went_on) {
            break;
        }
    }
    close_record_folders();
    ZSTD_freeDCtx(decoder);
    munmap(buffer, buffer_size);
    worker_finished();
    return nullptr;
}

static uint32_t usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        return count > 0 ? (uint32_t)count : 1;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (uint32_t)online : 1;
}

bool read_package_frame_index(onefile::frame_index_view* index)
{
    if (launcher.frame_index == nullptr) {
        return false;
    }
    if (!onefile::read_frame_index(launcher.frame_index, launcher.frame_index_size, launcher.attached_size, index)) {
        fatal_error(decode_message);
    }
    return true;
}

// Waits for the workers, passing an interrupt on as a request to stop.
static void wait_for_workers(bool (*interrupted)(), bool* stopped, int signals)
{
    for (;;) {
        struct pollfd watched[2] = {{pool.all_done, POLLIN, 0}, {signals, POLLIN, 0}};
        int wait_ms = progress_line_wanted() ? (int)onefile::unpack_line_period_ms : -1;
        int ready = poll(watched, signals >= 0 ? 2 : 1, wait_ms);
        show_progress_line();
        if (ready < 0 && errno != EINTR) {
            fatal_system_error("Error, couldn't wait for the unpacking threads.", errno);
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0 && interrupted()) {
            *stopped = true;
            ask_stop();
        }
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            return;
        }
    }
}

bool unpack_frames(const onefile::frame_index_view& index, bool (*interrupted)(), int signals,
                   unpack_pool_figures* figures)
{
    pool.index = index;
    pool.next_frame = 0;
    pool.stop = 0;
    pool.failed = false;
    pthread_mutex_init(&pool.lock, nullptr);
    pthread_cond_init(&pool.changed, nullptr);
    size_t handed_size = (size_t)index.count * sizeof(handed_file);
    void* handed = mmap(nullptr, handed_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    pool.all_done = eventfd(0, EFD_CLOEXEC);
    if (handed == MAP_FAILED || pool.all_done < 0) {
        fatal_error("Error, couldn't allocate memory.");
    }
    pool.handed = (handed_file*)handed;
    pool.workers = onefile::unpack_worker_count(usable_cores(), index.count);
    pool.running = pool.workers;
    pool.interrupted_inline = nullptr;
    bool stopped = false;
    if (pool.workers == 1) {
        // One frame or one core: the worker's loop on this thread.
        pool.interrupted_inline = interrupted;
        pool.busy_ns[0] = 0;
        worker(nullptr);
        stopped = pool.stop != 0;
        close(pool.all_done);
        munmap(handed, handed_size);
        if (figures != nullptr) {
            figures->workers = 1;
            figures->busy_ns[0] = pool.busy_ns[0];
        }
        return !stopped;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_size);
    pthread_t threads[onefile::unpack_worker_limit];
    uint32_t started = 0;
    for (; started < pool.workers; started++) {
        pool.busy_ns[started] = 0;
        if (pthread_create(&threads[started], &attributes, worker, (void*)(uintptr_t)started) != 0) {
            break;
        }
    }
    pthread_attr_destroy(&attributes);
    if (started == 0) {
        fatal_error("Error, couldn't start the unpacking threads.");
    }
    // Fewer workers than planned still unpack everything; the ones never
    // started count as finished.
    for (uint32_t missing = started; missing < pool.workers; missing++) {
        worker_finished();
    }
    pool.workers = started;
    wait_for_workers(interrupted, &stopped, signals);
    for (uint32_t i = 0; i < started; i++) {
        pthread_join(threads[i], nullptr);
    }
    close(pool.all_done);
    munmap(handed, handed_size);
    if (figures != nullptr) {
        figures->workers = pool.workers;
        for (uint32_t i = 0; i < pool.workers; i++) {
            figures->busy_ns[i] = pool.busy_ns[i];
        }
    }
    if (pool.failed) {
        fatal_line("%s", pool.failure);
    }
    return !stopped;
}
