// The one reader of the attached data: a zstd streaming decoder with a
// 128 KiB window of decoded bytes, handing out exact-size reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

void open_attached_data();
// Hands out the next decoded bytes of the record stream, all that the
// window holds (decoding more when it is empty): *data stays valid until
// the next call. Ends the launcher with "Error, couldn't decode attached
// data." when the stream is damaged or ends.
void next_attached_bytes(const unsigned char** data, size_t* length);
// Reads exactly count bytes of the record stream into destination, or ends
// the launcher with "Error, couldn't decode attached data.".
void read_attached(void* destination, uint64_t count);
void close_attached_data();

// The attached data as opened (header and trailer included), for a reader
// that decodes its frames by the frame index.
void attached_data_bytes(const unsigned char** data, uint64_t* length);

// Ends the launcher with "Error, couldn't decode attached data.", the one
// line for attached data that does not decode, whoever meets it.
[[noreturn]] void fatal_decode_error();

// Sets the reader up over attached data already in memory (the bytes after
// the header are decoded in place). open_attached_data ends here.
void open_attached_bytes(const unsigned char* data, uint64_t length);
