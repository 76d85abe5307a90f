// Writing the attached data of resource 27 (its layout:
// format/attached_data.h and format/record_stream.h): the header, one zstd
// frame over the record stream, the trailer.
#pragma once

#include "format/attached_data.h"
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
    unsigned threads = 1;                // zstd worker threads, at least 1
    bool long_distance_matching = true;
};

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
// length. Each file is read in chunks (memory stays bounded whatever the
// sizes); a file whose size or modification time changes while it is
// packed is refused. Output depends only on the entries' bytes and
// names, the level and the matching switch, not on the thread count.
// `record_stream` (optional) sees every byte of the uncompressed record
// stream, in order.
uint64_t write_attached_data(const std::vector<package_entry>& entries, const compression_settings& settings,
                             const byte_writer& write, const progress_callback& progress = {},
                             const byte_writer& record_stream = {});

} // namespace onefile
