// One frame of a package in frames, walked record by record once it is
// decoded: the same on both launchers, each giving the system calls
// (frame_walk_calls). Who makes, writes, hands on and closes each file is
// unpack_plan.h's rule; the walk checks, before anything is handed on, that
// the next frame says it begins exactly where this one's file goes on, and
// at the end that this frame stopped exactly where the next one begins.
#pragma once

#include "format/frame_index.h"
#include "format/record_stream.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

// A file a chain of frames writes into, as its maker handed it on.
struct handed_file_view {
    uintptr_t file;  // the platform's handle or descriptor
    uint64_t size;
    uint32_t record;
};

struct frame_walk_calls {
    void* context;
    // Whether the pool is stopping: looked at before each record's name.
    bool (*stop_asked)(void* context);
    // A record's name was read: judge it (ending the start when it is not
    // taken) and keep it for make_file.
    void (*take_name)(void* context, const record_stream_parser* parser);
    // The kept name's file, made new (never replacing one), open for writing.
    uintptr_t (*make_file)(void* context, uint32_t record);
    // Hands the file on to the chain that begins at head (the next frame).
    void (*hand_over)(void* context, uint32_t head, uintptr_t file, uint64_t size, uint32_t record);
    // The file the chain at head writes into, once handed on; false when
    // the pool stops first.
    bool (*wait_for_file)(void* context, uint32_t head, handed_file_view* file);
    // Writes at offset; false when the pool stops part way.
    bool (*write_at)(void* context, uintptr_t file, const unsigned char* bytes, size_t length, uint64_t offset);
    // This frame's part of the chain at head is done (the last part closes).
    void (*release)(void* context, uint32_t head);
    void (*close_file)(void* context, uintptr_t file);
    // Record-stream bytes that are no file's content (names, sizes, the
    // end marker), for the progress count.
    void (*count)(void* context, uint64_t bytes);
    // The frame is not what the index says, or its records are damaged:
    // ends the start (it does not return).
    void (*damaged)(void* context);
};

// Walks the frame at position of index, its content decoded (its entry's
// stream_length bytes). Whatever it stops with, it lets go of the file it
// holds. False when the pool stopped first.
bool walk_frame(const frame_index_view& index, uint32_t position, const unsigned char* content,
                const frame_walk_calls& calls);

} // namespace onefile
