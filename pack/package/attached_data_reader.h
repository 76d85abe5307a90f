// The attached data read back record by record, for onefile-pack --list
// and --extract. It reads the way the launcher does: the header, then one
// zstd stream decoded from there to the end marker; the trailer is not
// needed. A record's name is handed out unchecked, as the launcher gets it.
#pragma once

#include "pack/errors.h"
#include "pack/file_io.h"
#include "pack/package/attached_data.h"

#include <cstdint>
#include <memory>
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
    void read_decoded(void* destination, size_t length);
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
    size_t output_pos_ = 0;
    size_t output_size_ = 0;
    bool output_was_full_ = false;       // the decoder may hold more output
    uint64_t content_left_ = 0;
};

} // namespace onefile
