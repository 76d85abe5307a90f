// The attached data, resource 27 of a package:
//
//   "QV"  'Y'                 header: magic and the compression flag (zstd)
//   zstd frame(s)             their content is the record stream (record_stream.h)
//   0x00  u64 LE count        trailer: the count of bytes before the count
//                             (header, frames and the 0x00)
//
// The packer writes the record stream cut into frames (each with its
// content size and checksum, its window no larger than its content) and
// says where they lie in the frame index (frame_index.h), so that a
// launcher can decode them side by side; frames back to back decode as one
// stream, so a reader that ignores the index reads the same bytes. Packages
// made before the index hold one frame with a window of at most
// 2^attached_window_log bytes, which every decoder with zstd's default
// limits accepts; the launchers still read them in one stream. A launcher
// decodes from the header on and stops at the record stream's end marker:
// it never needs the trailer, which lets a reader that finds the data at
// the end of a file (rather than in a resource) tell where it starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    attached_header_size = 3,
    attached_trailer_size = 9,
    attached_window_log = 27,
};

inline constexpr unsigned char attached_header[attached_header_size] = {'Q', 'V', 'Y'};

// Whether data (length bytes) starts with the header.
bool has_attached_header(const unsigned char* data, uint64_t length);

// The trailer for attached data of which before_count bytes precede the
// count (header, frames and the trailer's 0x00).
void make_attached_trailer(unsigned char trailer[attached_trailer_size], uint64_t before_count);

// Reads the trailer at the end of attached data of total_length bytes (the
// trailer's last byte is data[total_length - 1]): true, with *data_start
// the offset of the header within those bytes, when it is well formed and
// leaves room for the header.
bool read_attached_trailer(const unsigned char trailer[attached_trailer_size], uint64_t total_length,
                           uint64_t* data_start);

} // namespace onefile
