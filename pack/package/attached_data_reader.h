// The attached data read back record by record, for onefile-pack --list
// and --extract. It reads the way the launcher does: the header, then one
// zstd stream decoded from there to the end marker, taken apart by the
// same record-stream parser (format/record_stream.h); the trailer is not
// needed. A record's name is handed out unchecked, as the launcher gets it.
#pragma once

#include "format/record_stream.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/package/attached_data.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace onefile {

struct attached_record {
    std::u16string name;
    uint64_t size = 0;
};

class attached_data_reader {
public:
    // The attached data is the `size` bytes of `file` at `offset`; damage
    // is reported as a pack_error naming the file.
    attached_data_reader(input_file& file, uint64_t offset, uint64_t size);
    ~attached_data_reader();
    attached_data_reader(const attached_data_reader&) = delete;
    attached_data_reader& operator=(const attached_data_reader&) = delete;

    // The next record's name and size, skipping whatever is left of the
    // current one's content; false at the end marker.
    bool next_record(attached_record& record);
    // Up to `length` bytes of the current record's content; 0 once all of
    // it was read.
    size_t read_content(unsigned char* buffer, size_t length);

private:
    // The parser's next step, decoding more whenever it needs input.
    record_step next_step(size_t content_limit);
    void refill();
    pack_error damaged(const std::string& why) const;

    input_file& file_;
    uint64_t input_next_;                // file offset of the next unread input byte
    uint64_t input_end_;
    std::vector<unsigned char> input_;
    size_t input_pos_ = 0;
    size_t input_size_ = 0;
    ZSTD_DCtx* decoder_ = nullptr;
    std::vector<unsigned char> output_;
    const unsigned char* output_next_ = nullptr;  // decoded bytes not yet parsed
    size_t output_left_ = 0;
    bool output_was_full_ = false;       // the decoder may hold more output
    record_stream_parser parser_;
    bool in_content_ = false;            // a record's content is being read
};

} // namespace onefile
