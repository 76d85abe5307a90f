// A package with a frame index unpacked by a pool of threads: each takes
// the next frame, decodes it whole into its own buffer and writes what it
// holds. Who makes and who closes each file: launcher/common/unpack_plan.h.
//
// Safety is the single thread's: every file and folder is made relative to
// the tree root's handle, through folder handles each worker holds for
// itself, never through a link, with every name judged; the root is made
// and marked before the first worker starts. In the pool a name already
// there is an error: records unpacked side by side have no order.
//
// A worker that fails keeps its ending for the main thread and ends; the
// others stop at their next look (between records, every write_piece
// bytes, while they wait for a file), and the main thread ends the start
// with the line once they all have. An event's take-over stops the pool
// the same way and waits for it, within a bound, before it deletes
// anything: the pool counts as one disk step (run_end/disk_step.h).
//
// Closes go to a closer thread: on Windows a file's close is where
// on-access scanners look at it, and a worker that waited for it would
// not be decoding the next frame. The closer has closed everything before
// the pool counts as stopped.
#include "launcher/windows/package/parallel_extract.h"

#include "format/frame_index.h"
#include "format/record_stream.h"
#include "launcher/common/frame_walk.h"
#include "launcher/common/unpack_plan.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/package/record_paths.h"
#include "launcher/windows/package/resources.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/timings.h"
#include "launcher/windows/run_folder/record_folders.h"

#include <windows.h>
#include <zstd.h>

#include <stdlib.h>
#include <string.h>

enum : uint32_t {
    // A write between two looks at the stop flag.
    write_piece = 1u << 20,
    worker_stack_size = 256u << 10,
    // Handles waiting for the closer; past it a worker closes its own.
    closer_capacity = 1024,
};

// A file made by one frame and written by the chain of frames after it.
struct handed_file {
    HANDLE file;
    uint64_t size;
    uint32_t record;
    bool ready;
    // The parts still to finish, maker included: the one at zero closes.
    volatile LONG parts_left;
};

// What each worker holds for itself: the folders it keeps open and the
// paths of the record it makes.
struct worker_room {
    record_folder_levels levels;
    record_paths paths;
};

static struct {
    onefile::frame_index_view index;
    const unsigned char* attached;
    volatile LONG next_frame;
    volatile LONG stop;  // a failure or a take-over
    // Guarded by lock.
    bool failed;
    fatal_ending failure;
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    handed_file* handed;  // one per frame, at the chain's head
    size_t handed_size;
    uint32_t workers;
    volatile LONG running;
    HANDLE all_done;  // manual-reset event the last worker sets
    LONGLONG busy_ticks[onefile::unpack_worker_limit];
    worker_room rooms[onefile::unpack_worker_limit];
    // The closer's queue, guarded by lock.
    HANDLE to_close[closer_capacity];
    uint32_t close_first;
    uint32_t close_count;
    bool closer_ends;
    CONDITION_VARIABLE close_wanted;
    HANDLE closer;
    // Set once the pool's handles are all closed (by the main thread or a
    // take-over, whichever comes first, in a disk step).
    bool finished;
} pool;

static thread_local worker_room* current_room;

static bool stop_asked()
{
    return InterlockedCompareExchange(&pool.stop, 0, 0) != 0;
}

static void ask_stop()
{
    AcquireSRWLockExclusive(&pool.lock);
    InterlockedExchange(&pool.stop, 1);
    WakeAllConditionVariable(&pool.changed);
    ReleaseSRWLockExclusive(&pool.lock);
}

static void worker_finished()
{
    if (InterlockedDecrement(&pool.running) == 0) {
        SetEvent(pool.all_done);
    }
}

// A worker's fatal ending: the first is kept, every worker stops.
static void worker_failed(const fatal_ending& ending)
{
    AcquireSRWLockExclusive(&pool.lock);
    if (!pool.failed) {
        pool.failed = true;
        pool.failure = ending;
    }
    InterlockedExchange(&pool.stop, 1);
    WakeAllConditionVariable(&pool.changed);
    ReleaseSRWLockExclusive(&pool.lock);
    close_record_levels(&current_room->levels);
    worker_finished();
    ExitThread(2);
}

// Closes on the closer thread, or here when its queue is full.
static void close_later(HANDLE file)
{
    AcquireSRWLockExclusive(&pool.lock);
    bool queued = pool.close_count < closer_capacity && pool.closer != NULL;
    if (queued) {
        pool.to_close[(pool.close_first + pool.close_count) % closer_capacity] = file;
        pool.close_count++;
        WakeConditionVariable(&pool.close_wanted);
    }
    ReleaseSRWLockExclusive(&pool.lock);
    if (!queued) {
        CloseHandle(file);
    }
}

static DWORD WINAPI closer(void*)
{
    AcquireSRWLockExclusive(&pool.lock);
    for (;;) {
        while (pool.close_count == 0 && !pool.closer_ends) {
            SleepConditionVariableSRW(&pool.close_wanted, &pool.lock, INFINITE, 0);
        }
        if (pool.close_count == 0) {
            break;
        }
        HANDLE file = pool.to_close[pool.close_first];
        pool.close_first = (pool.close_first + 1) % closer_capacity;
        pool.close_count--;
        ReleaseSRWLockExclusive(&pool.lock);
        CloseHandle(file);
        AcquireSRWLockExclusive(&pool.lock);
    }
    ReleaseSRWLockExclusive(&pool.lock);
    return 0;
}

// Writes length bytes at offset through a handle other workers may write
// through at other offsets; false when asked to stop part way.
static bool write_at(HANDLE file, const unsigned char* bytes, size_t length, uint64_t offset)
{
    while (length > 0) {
        if (stop_asked()) {
            return false;
        }
        DWORD piece = length < write_piece ? (DWORD)length : (DWORD)write_piece;
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset;
        at.OffsetHigh = (DWORD)(offset >> 32);
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, &at)) {
            fatal_system_error("Error, couldn't unpack file to target path.", GetLastError());
        }
        InterlockedExchangeAdd64(&launcher_state.unpacked_bytes, (LONG64)piece);
        bytes += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

// The file the chain at head writes into, once its maker has handed it
// over; NULL when the pool stops first.
static handed_file* wait_for_file(uint32_t head)
{
    handed_file* file = &pool.handed[head];
    AcquireSRWLockExclusive(&pool.lock);
    while (!file->ready && !stop_asked()) {
        SleepConditionVariableSRW(&pool.changed, &pool.lock, INFINITE, 0);
    }
    bool ready = file->ready;
    ReleaseSRWLockExclusive(&pool.lock);
    return ready ? file : NULL;
}

static void hand_over(uint32_t head, HANDLE file, uint64_t size, uint32_t record)
{
    handed_file* handed = &pool.handed[head];
    AcquireSRWLockExclusive(&pool.lock);
    handed->file = file;
    handed->size = size;
    handed->record = record;
    handed->parts_left = (LONG)(1 + onefile::frame_chain_length(pool.index, head));
    handed->ready = true;
    WakeAllConditionVariable(&pool.changed);
    ReleaseSRWLockExclusive(&pool.lock);
}

// One part of a handed file done: the last closes it.
static void release(handed_file* handed)
{
    if (InterlockedDecrement(&handed->parts_left) == 0) {
        HANDLE file = handed->file;
        handed->file = NULL;
        close_later(file);
    }
}

// The walk's calls (launcher/common/frame_walk.h) on this platform; the
// context is the worker's room.
static bool walk_stop_asked(void*)
{
    return stop_asked();
}

static void walk_take_name(void* context, const onefile::record_stream_parser* parser)
{
    take_record_name(parser, &((worker_room*)context)->paths);
}

static uintptr_t walk_make_file(void* context, uint32_t)
{
    worker_room* room = (worker_room*)context;
    return (uintptr_t)create_record_file_under(&room->levels, room->paths, false);
}

static void walk_hand_over(void*, uint32_t head, uintptr_t file, uint64_t size, uint32_t record)
{
    hand_over(head, (HANDLE)file, size, record);
}

static bool walk_wait_for_file(void*, uint32_t head, onefile::handed_file_view* view)
{
    handed_file* file = wait_for_file(head);
    if (file == NULL) {
        return false;
    }
    view->file = (uintptr_t)file->file;
    view->size = file->size;
    view->record = file->record;
    return true;
}

static bool walk_write_at(void*, uintptr_t file, const unsigned char* bytes, size_t length, uint64_t offset)
{
    return write_at((HANDLE)file, bytes, length, offset);
}

static void walk_release(void*, uint32_t head)
{
    release(&pool.handed[head]);
}

static void walk_close_file(void*, uintptr_t file)
{
    close_later((HANDLE)file);
}

static void walk_count(void*, uint64_t bytes)
{
    InterlockedExchangeAdd64(&launcher_state.unpacked_bytes, (LONG64)bytes);
}

[[noreturn]] static void walk_damaged(void*)
{
    fatal_decode_error();
}

// The frame at position, decoded into buffer and written; false when the
// pool stopped first. Whatever it stops with, it lets go of the file it
// holds (its part of a handed one, or its own).
static bool unpack_frame(ZSTD_DCtx* decoder, unsigned char* buffer, uint32_t position)
{
    const onefile::frame_entry frame = onefile::frame_at(pool.index, position);
    const unsigned char* source = pool.attached + frame.data_offset;
    const size_t source_length = (size_t)frame.data_length;
    if (ZSTD_getFrameContentSize(source, source_length) != frame.stream_length ||
        ZSTD_findFrameCompressedSize(source, source_length) != source_length) {
        fatal_decode_error();
    }
    size_t decoded = ZSTD_decompressDCtx(decoder, buffer, (size_t)pool.index.longest_stream, source, source_length);
    if (ZSTD_isError(decoded) || decoded != frame.stream_length) {
        fatal_decode_error();
    }
    if (stop_asked()) {
        return false;
    }

    const onefile::frame_walk_calls calls = {
        current_room,   walk_stop_asked, walk_take_name, walk_make_file, walk_hand_over, walk_wait_for_file,
        walk_write_at,  walk_release,    walk_close_file, walk_count,    walk_damaged,
    };
    return onefile::walk_frame(pool.index, position, buffer, calls);
}

static DWORD WINAPI worker(void* argument)
{
    const uint32_t slot = (uint32_t)(uintptr_t)argument;
    current_room = &pool.rooms[slot];
    set_worker_failure(worker_failed);
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    size_t buffer_size = (size_t)pool.index.longest_stream;
    void* buffer = VirtualAlloc(NULL, buffer_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (decoder == NULL || buffer == NULL) {
        fatal_error("Error, couldn't allocate memory.");
    }
    for (;;) {
        LONG taken = InterlockedIncrement(&pool.next_frame) - 1;
        if ((uint32_t)taken >= pool.index.count || stop_asked()) {
            break;
        }
        LARGE_INTEGER started, ended;
        QueryPerformanceCounter(&started);
        bool went_on = unpack_frame(decoder, (unsigned char*)buffer, (uint32_t)taken);
        QueryPerformanceCounter(&ended);
        pool.busy_ticks[slot] += ended.QuadPart - started.QuadPart;
        if (!went_on) {
            break;
        }
    }
    close_record_levels(&current_room->levels);
    ZSTD_freeDCtx(decoder);
    VirtualFree(buffer, 0, MEM_RELEASE);
    worker_finished();
    return 0;
}

// The cores this process may run on: a start under an affinity of one
// core unpacks on one thread.
static uint32_t usable_cores()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        uint32_t count = 0;
        for (; process_mask != 0; process_mask &= process_mask - 1) {
            count++;
        }
        return count;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? (uint32_t)system.dwNumberOfProcessors : 1;
}

void check_frame_index(const unsigned char* bytes, uint64_t size, onefile::frame_index_view* index)
{
    uint64_t attached_length = 0;
    attached_data_bytes(&pool.attached, &attached_length);
    if (bytes == NULL || pool.attached == NULL ||
        !onefile::read_frame_index(bytes, size, attached_length, index)) {
        fatal_decode_error();
    }
}

bool read_package_frame_index(onefile::frame_index_view* index)
{
    package_resource resource;
    if (!find_package_resource(onefile::frame_index_resource_id, &resource)) {
        return false;
    }
    check_frame_index(resource.bytes, resource.size, index);
    return true;
}

// Once no worker runs: the closer drains its queue and ends, and the files
// of chains whose followers never ran are closed. waited_ms bounds the
// closer's end; false when it did not end within it.
static bool close_pool_handles(DWORD waited_ms)
{
    if (pool.finished) {
        return true;
    }
    if (pool.closer != NULL) {
        AcquireSRWLockExclusive(&pool.lock);
        pool.closer_ends = true;
        WakeAllConditionVariable(&pool.close_wanted);
        ReleaseSRWLockExclusive(&pool.lock);
        if (WaitForSingleObject(pool.closer, waited_ms) != WAIT_OBJECT_0) {
            return false;
        }
        CloseHandle(pool.closer);
        pool.closer = NULL;
    }
    for (uint32_t i = 0; i < pool.index.count; i++) {
        if (pool.handed[i].ready && pool.handed[i].file != NULL) {
            CloseHandle(pool.handed[i].file);
            pool.handed[i].file = NULL;
        }
    }
    pool.finished = true;
    return true;
}

// An event's take-over (holding the disk lock): the workers stop at their
// next look, and once they and the closer have ended nothing of the pool
// holds a handle in the tree.
static bool stop_pool_for_take_over()
{
    ask_stop();
    ULONGLONG began = GetTickCount64();
    if (WaitForSingleObject(pool.all_done, take_over_wait_ms) != WAIT_OBJECT_0) {
        return false;
    }
    ULONGLONG spent = GetTickCount64() - began;
    return close_pool_handles(spent < take_over_wait_ms ? (DWORD)(take_over_wait_ms - spent) : 0);
}

void unpack_frames(const onefile::frame_index_view& index, unpack_pool_figures* figures)
{
    pool.index = index;
    pool.next_frame = 0;
    pool.stop = 0;
    pool.failed = false;
    pool.finished = false;
    pool.closer_ends = false;
    pool.close_first = 0;
    pool.close_count = 0;
    InitializeSRWLock(&pool.lock);
    InitializeConditionVariable(&pool.changed);
    InitializeConditionVariable(&pool.close_wanted);
    pool.handed_size = (size_t)index.count * sizeof(handed_file);
    pool.handed = (handed_file*)VirtualAlloc(NULL, pool.handed_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    pool.all_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (pool.handed == NULL || pool.all_done == NULL) {
        fatal_error("Error, couldn't allocate memory.");
    }
    pool.workers = onefile::unpack_worker_count(usable_cores(), index.count);
    pool.running = (LONG)pool.workers;
    pool.closer = CreateThread(NULL, worker_stack_size, closer, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    // From here an event's take-over stops the pool before it touches the
    // tree; one that came first ends the run here.
    begin_disk_step();
    set_tree_writers(stop_pool_for_take_over);
    end_disk_step();
    HANDLE threads[onefile::unpack_worker_limit];
    uint32_t started = 0;
    for (; started < pool.workers; started++) {
        pool.busy_ticks[started] = 0;
        memset(&pool.rooms[started].levels, 0, sizeof pool.rooms[started].levels);
        threads[started] = CreateThread(NULL, worker_stack_size, worker, (void*)(uintptr_t)started,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (threads[started] == NULL) {
            break;
        }
    }
    // Fewer workers than planned still unpack everything; the ones never
    // started count as finished.
    for (uint32_t missing = started; missing < pool.workers; missing++) {
        worker_finished();
    }
    pool.workers = started;
    WaitForSingleObject(pool.all_done, INFINITE);
    // A take-over that stopped the pool ends the run in begin_disk_step:
    // nothing more is done here.
    begin_disk_step();
    if (started == 0 && !pool.failed) {
        fatal_error("Error, couldn't start the unpacking threads.");
    }
    WaitForMultipleObjects(started, threads, TRUE, INFINITE);
    close_pool_handles(INFINITE);
    set_tree_writers(NULL);
    end_disk_step();
    for (uint32_t i = 0; i < started; i++) {
        CloseHandle(threads[i]);
    }
    CloseHandle(pool.all_done);
    VirtualFree(pool.handed, 0, MEM_RELEASE);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    figures->workers = pool.workers;
    for (uint32_t i = 0; i < pool.workers; i++) {
        figures->busy_ms[i] = (double)pool.busy_ticks[i] * 1000.0 / (double)frequency.QuadPart;
    }
    if (pool.failed) {
        end_with_fatal_ending(pool.failure);
    }
}
