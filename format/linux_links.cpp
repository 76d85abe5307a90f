/*
 * Parses, reads and writes section 35. parse_linux_links walks the whole section once with a byte
 * cursor, copying each name and target into stack buffers so the header's judges can check them,
 * and accepts the section only when every link passes and no byte is left over. read_linux_link
 * then steps through those already checked bytes without bounds checks, each link giving the
 * address of the next. write_linux_links always computes the size, so one call with out null sizes
 * the buffer and a second fills it.
 */
#include "format/linux_links.h"

#include "format/byte_cursor.h"
#include "format/little_endian.h"

namespace onefile {

// A text of the section: u16 units, then that many UTF-16LE units, copied
// into units (longest_record_name of them at most).
static bool take_text(byte_cursor* walk, uint16_t* units, uint32_t* count, const unsigned char** text)
{
    const unsigned char* field;
    if (!take_bytes(walk, 2, &field)) {
        return false;
    }
    uint32_t length = get_u16(field);
    // The length is checked before anything is copied, so units never receives more than
    // longest_record_name entries; the same bound serves targets because longest_link_target
    // equals it.
    if (length > longest_record_name || !take_bytes(walk, 2 * (uint64_t)length, text)) {
        return false;
    }
    for (uint32_t i = 0; i < length; i++) {
        units[i] = get_u16(*text + 2 * i);
    }
    *count = length;
    return true;
}

bool parse_linux_links(const unsigned char* data, uint64_t size, linux_links_view* view)
{
    byte_cursor walk = {data, data + size};
    const unsigned char* field;
    if (!take_bytes(&walk, 4, &field)) {
        return false;
    }
    uint32_t count = get_u32(field);
    // The format requires at least one link, so an empty section is refused rather than read as no
    // links.
    if (count == 0) {
        return false;
    }
    uint16_t name[longest_record_name];
    uint16_t target[longest_link_target];
    for (uint32_t i = 0; i < count; i++) {
        uint32_t name_units = 0;
        uint32_t target_units = 0;
        const unsigned char* text;
        // Both texts are taken before either is judged, because judging the target needs the
        // link's name to count the folders above it.
        if (!take_text(&walk, name, &name_units, &text) || !take_text(&walk, target, &target_units, &text) ||
            judge_record_name(name, name_units) != record_name_taken ||
            !judge_link_target(name, name_units, target, target_units)) {
            return false;
        }
    }
    // Bytes after the last link make the whole section invalid, even when every counted link is
    // well formed.
    if (walk.at != walk.end) {
        return false;
    }
    // first skips the u32 count and points at the first link's name length field.
    view->first = data + 4;
    view->count = count;
    return true;
}

// No bounds checks here: at must come from a view parse_linux_links accepted. For a name of 3
// units, the name starts at at+2 and the target's length field at at+8.
linux_link read_linux_link(const unsigned char* at)
{
    linux_link link;
    link.name_units = get_u16(at);
    link.name = at + 2;
    at += 2 + 2 * (uint64_t)link.name_units;
    link.target_units = get_u16(at);
    link.target = at + 2;
    link.next = at + 2 + 2 * (uint64_t)link.target_units;
    return link;
}

static unsigned char* put_text(unsigned char* out, const char16_t* units, uint32_t count)
{
    // The cast keeps count whole only for inputs parse_linux_links accepts, whose texts are at
    // most longest_record_name units.
    put_u16(out, (uint16_t)count);
    out += 2;
    for (uint32_t i = 0; i < count; i++) {
        put_u16(out + 2 * i, (uint16_t)units[i]);
    }
    return out + 2 * (uint64_t)count;
}

uint64_t write_linux_links(const linux_link_input* links, uint32_t count, unsigned char* out)
{
    // Each link takes two 2-byte length fields plus 2 bytes per unit: one link named "a" with
    // target "b" gives 4 + 2+2 + 2+2 = 12.
    uint64_t size = 4;
    for (uint32_t i = 0; i < count; i++) {
        size += 2 + 2 * (uint64_t)links[i].name_units + 2 + 2 * (uint64_t)links[i].target_units;
    }
    if (out != nullptr) {
        put_u32(out, count);
        unsigned char* at = out + 4;
        for (uint32_t i = 0; i < count; i++) {
            at = put_text(at, links[i].name, links[i].name_units);
            at = put_text(at, links[i].target, links[i].target_units);
        }
    }
    return size;
}

} // namespace onefile
