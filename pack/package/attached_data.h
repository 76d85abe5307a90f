// Writing the attached data of resource 27 (its layout:
// format/attached_data.h and format/record_stream.h): the header, the
// record stream cut into zstd frames compressed each on its own, the
// trailer; and the frame index (format/frame_index.h) that says where each
// frame lies.
#pragma once

#include "format/attached_data.h"
#include "format/frame_index.h"
#include "format/record_stream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace onefile {

struct package_entry {
    std::u16string name;                 // inside the package, '\' separated
    std::filesystem::path source;        // the file whose bytes are packed
    uint64_t size = 0;                   // as found when the list was made
};

struct compression_settings {
    int level = 0;                       // zstd level; 0 means zstd's default
    unsigned threads = 1;                // frames compressed at once, at least 1
    bool long_distance_matching = true;
    uint64_t frame_length = 0;           // record stream bytes a frame; 0: frame_target_length
};

// How long a frame's content is when nothing else is asked. A frame
// forgets what the ones before it held, so its cost is the repeats across
// a cut that it no longer finds: measured on node.exe, a Node application
// (node.exe with 1,300 modules) and 20,000 small files of a shared
// vocabulary, frames of 32 MiB cost 1.1%, 1.2% and 3.7% over one frame
// with a 128 MiB window, frames of 64 MiB 1.2%, 1.2% and 1.5%. Where most
// bytes are in large files, 32 MiB frames keep the size and give more
// frames to decode side by side; where most are in small files, the
// repeats across files are what compresses, and frames are 64 MiB.
enum : uint64_t {
    large_file_size = 1u << 20,
    frame_target_large_files = 32u << 20,
    frame_target_small_files = 64u << 20,
    frame_length_min = 64u << 10,
};
uint64_t frame_target_length(const std::vector<package_entry>& entries);

// Where the record stream is cut: every frame but the last target bytes
// long or shorter, cut at a record's name or inside its content (never in
// a name or size field); the frames' compressed places are not yet known.
std::vector<frame_entry> plan_frames(const std::vector<package_entry>& entries, uint64_t target);

// How far a packing run is. The compressor runs behind the reading (its
// workers take input in large jobs), so the figures that show progress are
// the compressor's own: what it has consumed and produced so far.
struct packing_progress {
    uint64_t files_done = 0;             // files read
    uint64_t bytes_read = 0;             // file bytes read
    uint64_t stream_length = 0;          // the record stream's length
    uint64_t consumed = 0;               // record stream bytes compressed so far
    uint64_t produced = 0;               // compressed bytes so far
    uint64_t bytes_written = 0;          // compressed bytes handed to the writer
    bool finished = false;
};

using progress_callback = std::function<void(const packing_progress&)>;
using byte_writer = std::function<void(const unsigned char* data, size_t length)>;

// Length of the uncompressed record stream for these entries, end marker
// included: what the frame header announces as its content size.
uint64_t record_stream_length(const std::vector<package_entry>& entries);

// Streams the attached data for `entries` into `write` and returns its
// length. The files are read a frame at a time (memory stays bounded by a
// few frames per thread whatever the sizes); a file whose size or
// modification time changes while it is packed is refused. Output depends
// only on the entries' bytes and names, the level, the matching switch
// and the frame length, not on the thread count. `record_stream`
// (optional) sees every byte of the uncompressed record stream, in order;
// `frame_index` (optional) receives the frame index's bytes.
uint64_t write_attached_data(const std::vector<package_entry>& entries, const compression_settings& settings,
                             const byte_writer& write, const progress_callback& progress = {},
                             const byte_writer& record_stream = {},
                             std::vector<unsigned char>* frame_index = nullptr);

} // namespace onefile
