#include "pack/package/attached_data_reader.h"

#include "pack/byte_order.h"
#include "pack/errors.h"
#include "pack/package/package_names.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace onefile {

namespace {

const size_t input_chunk_size = 1 << 20;

} // namespace

attached_data_reader::attached_data_reader(input_file& file, uint64_t offset, uint64_t size)
    : file_(file), input_next_(offset + attached_header_size), input_end_(offset + size),
      input_(input_chunk_size), output_(ZSTD_DStreamOutSize())
{
    unsigned char header[attached_header_size];
    if (size < attached_header_size) {
        throw damaged("no header");
    }
    file_.read_at(offset, header, sizeof header);
    if (std::memcmp(header, attached_header, sizeof header) != 0) {
        throw damaged("no header");
    }
    decoder_ = ZSTD_createDCtx();
    if (decoder_ == nullptr) {
        throw pack_error("zstd: out of memory");
    }
    // The launcher's decoder takes windows up to zstd's default limit,
    // which is the packer's window; a frame asking for more is refused.
    ZSTD_DCtx_setParameter(decoder_, ZSTD_d_windowLogMax, (int)attached_window_log);
}

attached_data_reader::~attached_data_reader()
{
    ZSTD_freeDCtx(decoder_);
}

pack_error attached_data_reader::damaged(const std::string& why) const
{
    return pack_error(quoted(file_.path()) + " has damaged attached data: " + why);
}

void attached_data_reader::refill()
{
    if (input_pos_ == input_size_ && input_next_ < input_end_) {
        size_t want = (size_t)std::min<uint64_t>(input_.size(), input_end_ - input_next_);
        file_.read_at(input_next_, input_.data(), want);
        input_next_ += want;
        input_pos_ = 0;
        input_size_ = want;
    }
    if (input_pos_ == input_size_ && !output_was_full_) {
        throw damaged("it ends before the end marker");
    }
    ZSTD_inBuffer in = {input_.data(), input_size_, input_pos_};
    ZSTD_outBuffer out = {output_.data(), output_.size(), 0};
    size_t result = ZSTD_decompressStream(decoder_, &out, &in);
    if (ZSTD_isError(result)) {
        throw damaged(std::string("zstd: ") + ZSTD_getErrorName(result));
    }
    input_pos_ = in.pos;
    output_was_full_ = out.pos == out.size;
    output_pos_ = 0;
    output_size_ = out.pos;
}

void attached_data_reader::read_decoded(void* destination, size_t length)
{
    unsigned char* to = (unsigned char*)destination;
    while (length > 0) {
        if (output_pos_ == output_size_) {
            refill();
            continue;
        }
        size_t n = std::min(length, output_size_ - output_pos_);
        std::memcpy(to, output_.data() + output_pos_, n);
        output_pos_ += n;
        to += n;
        length -= n;
    }
}

bool attached_data_reader::next_record(attached_record& record)
{
    unsigned char skipped[4096];
    while (content_left_ > 0) {
        read_content(skipped, sizeof skipped);
    }
    record.name.clear();
    for (;;) {
        unsigned char unit[2];
        read_decoded(unit, 2);
        char16_t u = (char16_t)get_u16(unit);
        if (u == 0) {
            break;
        }
        // The launcher holds a name and its 0 unit in 1024 units and stops
        // on a longer one.
        if (record.name.size() == longest_name_units) {
            throw damaged("a name is longer than the launcher takes (" +
                          std::to_string((size_t)longest_name_units) + " UTF-16 units)");
        }
        record.name += u;
    }
    if (record.name.empty()) {
        return false;
    }
    unsigned char size_field[8];
    read_decoded(size_field, sizeof size_field);
    record.size = get_u64(size_field);
    content_left_ = record.size;
    return true;
}

size_t attached_data_reader::read_content(unsigned char* buffer, size_t length)
{
    size_t n = (size_t)std::min<uint64_t>(length, content_left_);
    read_decoded(buffer, n);
    content_left_ -= n;
    return n;
}

} // namespace onefile
