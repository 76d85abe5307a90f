/*
 * Writes and reads the framing of the package section: 12-byte section headers (u32 id, u64
 * length) and the 16-byte index that ends where the attached data begins. A reader calls
 * read_linux_index with the attached data's start to learn where the sections begin, then
 * begin_linux_sections over that range and next_linux_section repeatedly until it reports finished
 * or damaged.
 */
#include "format/linux_package.h"

#include "format/byte_cursor.h"
#include "format/little_endian.h"

namespace onefile {

void make_linux_section_header(unsigned char header[linux_section_header_size], uint32_t id, uint64_t length)
{
    put_u32(header, id);
    put_u64(header + 4, length);
}

void make_linux_index(unsigned char index[linux_index_size], uint64_t sections_length)
{
    for (uint32_t i = 0; i < sizeof linux_index_magic; i++) {
        index[i] = (unsigned char)linux_index_magic[i];
    }
    put_u64(index + 8, sections_length);
}

bool read_linux_index(const unsigned char index[linux_index_size], uint64_t attached_start, uint64_t* sections_start)
{
    for (uint32_t i = 0; i < sizeof linux_index_magic; i++) {
        if (index[i] != (unsigned char)linux_index_magic[i]) {
            return false;
        }
    }
    // Refusing a start below 16 also keeps the subtraction below from wrapping.
    if (attached_start < linux_index_size) {
        return false;
    }
    uint64_t sections_length = get_u64(index + 8);
    // Compared against the room left rather than by adding, so a huge length cannot overflow: with
    // attached_start 100, a length of 84 gives sections_start 0 and 85 is refused.
    if (sections_length > attached_start - linux_index_size) {
        return false;
    }
    *sections_start = attached_start - linux_index_size - sections_length;
    return true;
}

void begin_linux_sections(linux_section_cursor* cursor, const unsigned char* data, uint64_t length)
{
    cursor->at = data;
    cursor->end = data + length;
    cursor->last_id = 0;
    cursor->started = false;
}

linux_section_step next_linux_section(linux_section_cursor* cursor, uint32_t* id, const unsigned char** content,
                                      uint64_t* length)
{
    if (cursor->at == cursor->end) {
        return linux_sections_finished;
    }
    byte_cursor walk = {cursor->at, cursor->end};
    const unsigned char* header;
    if (!take_bytes(&walk, linux_section_header_size, &header)) {
        return linux_sections_damaged;
    }
    uint32_t this_id = get_u32(header);
    uint64_t this_length = get_u64(header + 4);
    // started lets the first section have any id, 0 included; each later id must be strictly
    // greater, so a repeated id is damage.
    if (cursor->started && this_id <= cursor->last_id) {
        return linux_sections_damaged;
    }
    const unsigned char* bytes;
    // On damage the cursor is not advanced, so a further call reads the same header and reports
    // damage again.
    if (!take_bytes(&walk, this_length, &bytes)) {
        return linux_sections_damaged;
    }
    cursor->at = walk.at;
    cursor->last_id = this_id;
    cursor->started = true;
    *id = this_id;
    *content = bytes;
    *length = this_length;
    return linux_section_found;
}

} // namespace onefile
