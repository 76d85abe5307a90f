/*
 * Decodes attached data back into records: the constructor checks the header and sets up one zstd
 * decoder, refill reads the file in chunks and decodes as much as fits in the output buffer, and
 * next_step feeds that output to the record-stream parser, calling refill whenever the parser asks
 * for input. next_record and read_content share the parser's position and the in_content_ flag, so
 * a record's content can be read only between the next_record call that announced it and the
 * following one, which drops whatever is left.
 */
#include "pack/package/attached_data_reader.h"

#include "pack/support/errors.h"
#include "pack/package/package_names.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace onefile {

namespace {

// Compressed input is read from the file in pieces of at most this many bytes.
const size_t input_chunk_size = 1 << 20;

} // namespace

// input_next_ starts just past the header, so the decoder never sees the header's bytes.
attached_data_reader::attached_data_reader(input_file& file, uint64_t offset, uint64_t size)
    : file_(file), input_next_(offset + attached_header_size), input_end_(offset + size),
      input_(input_chunk_size), output_(ZSTD_DStreamOutSize())
{
    unsigned char header[attached_header_size];
    // The size is checked before the header is read, so a short attached data is reported as
    // damaged rather than read past its end.
    if (size < attached_header_size) {
        throw damaged("no header");
    }
    file_.read_at(offset, header, sizeof header);
    if (!has_attached_header(header, sizeof header)) {
        throw damaged("no header");
    }
    decoder_ = ZSTD_createDCtx();
    if (decoder_ == nullptr) {
        throw pack_error("zstd: out of memory");
    }
    // The launcher's decoder takes windows up to zstd's default limit,
    // which is the packer's window; a frame asking for more is refused.
    ZSTD_DCtx_setParameter(decoder_, ZSTD_d_windowLogMax, (int)attached_window_log);
    begin_record_stream(&parser_);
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
    // A new chunk is read only once the last one is fully used, and never past input_end_.
    if (input_pos_ == input_size_ && input_next_ < input_end_) {
        size_t want = (size_t)std::min<uint64_t>(input_.size(), input_end_ - input_next_);
        file_.read_at(input_next_, input_.data(), want);
        input_next_ += want;
        input_pos_ = 0;
        input_size_ = want;
    }
    // With no input left and a last output that did not fill the buffer, the decoder holds nothing
    // more, so the stream was cut before its end marker.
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
    // A full output buffer means the decoder may still hold decoded bytes, so the next refill
    // calls it again even when all input is used.
    output_was_full_ = out.pos == out.size;
    output_next_ = output_.data();
    output_left_ = out.pos;
}

record_step attached_data_reader::next_step(size_t content_limit)
{
    // Loops until the parser yields a step other than needing input; each refill either decodes
    // more or throws, so the loop cannot spin on an empty buffer.
    for (;;) {
        record_step step = next_record_step(&parser_, &output_next_, &output_left_, content_limit);
        if (step != record_need_input) {
            return step;
        }
        refill();
    }
}

bool attached_data_reader::next_record(attached_record& record)
{
    in_content_ = false;
    for (;;) {
        // Content steps are taken in pieces up to the output buffer's size and dropped, which
        // skips the rest of the current record.
        switch (next_step(output_.size())) {
        case record_name_read:
            record.name.assign(parser_.name, parser_.name + parser_.name_length);
            break;
        case record_size_read:
            record.size = parser_.size;
            in_content_ = true;
            return true;
        case record_stream_finished:
            record.name.clear();
            return false;
        case record_name_too_long:
            // The launcher holds a name and its 0 unit in 1024 units and
            // stops on a longer one.
            throw damaged("a name is longer than the launcher takes (" + std::to_string((size_t)longest_name_units) +
                          " UTF-16 units)");
        default:
            // What is left of the current record's content, skipped.
            break;
        }
    }
}

size_t attached_data_reader::read_content(unsigned char* buffer, size_t length)
{
    size_t done = 0;
    // Fills the buffer until length bytes are copied or the record ends; once record_finished
    // clears in_content_, every later call returns 0 until next_record.
    while (in_content_ && done < length) {
        // The limit keeps each content piece within the space left in the buffer.
        record_step step = next_step(length - done);
        if (step == record_finished) {
            in_content_ = false;
        } else if (step == record_content_read) {
            std::memcpy(buffer + done, parser_.content, parser_.content_length);
            done += parser_.content_length;
        }
    }
    return done;
}

} // namespace onefile
