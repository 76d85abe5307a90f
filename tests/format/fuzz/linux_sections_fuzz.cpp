// libFuzzer target: a Linux package's index and sections. The input is
// what lies before the attached data (a stub, the sections, the index);
// whatever the bytes, the index leads inside them, the walk stays inside
// the sections with ids ascending, and what walks to the end is written
// again to the same bytes; a links section (35) that parses has every link
// inside it, names and targets the rules take, and is written again to the
// same bytes.
#include "format/linux_links.h"
#include "format/linux_package.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_check.h"

// The sections rebuilt header by header from what the cursor hands out, for comparing with the
// input byte for byte.
static unsigned char written[1 << 22];
// Holds the links section written back from its parsed links.
static unsigned char links_written[1 << 22];

// Reads count little-endian code units into out; for example, bytes 0x41 0x00 give the unit
// 0x0041. It returns out so the caller can keep the pointer.
static char16_t* units_of(const unsigned char* bytes, uint32_t count, char16_t* out)
{
    for (uint32_t i = 0; i < count; i++) {
        out[i] = (char16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return out;
}

// Checks one links section's content; a section that does not parse is left alone, since only
// parsed ones are held to the rules.
static void check_links(const unsigned char* content, uint64_t length)
{
    onefile::linux_links_view view;
    if (!onefile::parse_linux_links(content, length, &view)) {
        return;
    }
    CHECK(view.count >= 1);
    // Static so they are not on the stack: room for 65536 links and 2^21 code units, beyond which
    // the check ends early without failing.
    static onefile::linux_link_input inputs[1 << 16];
    static char16_t texts[1 << 21];
    size_t used = 0;
    const unsigned char* at = view.first;
    const unsigned char* end = content + length;
    for (uint32_t i = 0; i < view.count; i++) {
        CHECK(at >= content && at <= end);
        onefile::linux_link link = onefile::read_linux_link(at);
        // A link row ends with its target's units, so the next row starts right where the target
        // ends.
        CHECK(link.next <= end && link.target + 2 * (uint64_t)link.target_units == link.next);
        if (i >= sizeof inputs / sizeof inputs[0] ||
            used + link.name_units + link.target_units > sizeof texts / sizeof texts[0]) {
            return;
        }
        char16_t* name = units_of(link.name, link.name_units, texts + used);
        used += link.name_units;
        char16_t* target = units_of(link.target, link.target_units, texts + used);
        used += link.target_units;
        // Each link name keeps the record-name rule, and its target keeps the rule for targets,
        // judged against that name.
        CHECK(onefile::judge_record_name(name, link.name_units) == onefile::record_name_taken);
        CHECK(onefile::judge_link_target(name, link.name_units, target, link.target_units));
        inputs[i] = {name, link.name_units, target, link.target_units};
        at = link.next;
    }
    CHECK(at == end);
    // The sizing call with no buffer must give the section's exact length; only then is it written
    // and compared.
    CHECK(onefile::write_linux_links(inputs, view.count, nullptr) == length);
    if (length <= sizeof links_written) {
        onefile::write_linux_links(inputs, view.count, links_written);
        CHECK(memcmp(links_written, content, (size_t)length) == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An input shorter than the index cannot hold one.
    if (size < onefile::linux_index_size) {
        return 0;
    }
    // The index is the input's last bytes; the input's size is passed as the offset where the
    // attached data would begin.
    const unsigned char* index = data + size - onefile::linux_index_size;
    uint64_t start = 0;
    if (!onefile::read_linux_index(index, size, &start)) {
        return 0;
    }
    // However the index's length is set, the sections it points to start before the index itself.
    CHECK(start <= size - onefile::linux_index_size);
    const unsigned char* sections = data + start;
    const unsigned char* end = index;
    onefile::linux_section_cursor cursor;
    // The cursor covers only the bytes from the sections' start up to the index.
    onefile::begin_linux_sections(&cursor, sections, (uint64_t)(end - sections));
    size_t used = 0;
    bool first = true;
    uint32_t last_id = 0;
    for (;;) {
        uint32_t id = 0;
        const unsigned char* content = nullptr;
        uint64_t length = 0;
        onefile::linux_section_step step = onefile::next_linux_section(&cursor, &id, &content, &length);
        if (step == onefile::linux_sections_damaged) {
            return 0;
        }
        if (step == onefile::linux_sections_finished) {
            break;
        }
        // Each section's content follows its own header and lies before the index.
        CHECK(content >= sections + onefile::linux_section_header_size && content <= end);
        CHECK(length <= (uint64_t)(end - content));
        // Ids strictly ascend, so a repeated id counts as damage too.
        CHECK(first || id > last_id);
        if (id == onefile::symbolic_links_section_id) {
            check_links(content, length);
        }
        first = false;
        last_id = id;
        // Rebuilding stops quietly once the next section would overflow the buffer.
        if (used + onefile::linux_section_header_size + length > sizeof written) {
            return 0;
        }
        onefile::make_linux_section_header(written + used, id, length);
        memcpy(written + used + onefile::linux_section_header_size, content, (size_t)length);
        used += onefile::linux_section_header_size + (size_t)length;
    }
    // Only a walk that finished reaches here: the rebuilt sections fill exactly the bytes before
    // the index, and an index made for that length equals the one read.
    CHECK(used == (size_t)(end - sections) && memcmp(written, sections, used) == 0);
    unsigned char again[onefile::linux_index_size];
    onefile::make_linux_index(again, used);
    CHECK(memcmp(again, index, sizeof again) == 0);
    return 0;
}
