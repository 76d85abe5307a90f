// libFuzzer target: a Linux package's index and sections. The input is
// what lies before the attached data (a stub, the sections, the index);
// whatever the bytes, the index leads inside them, the walk stays inside
// the sections with ids ascending, and what walks to the end is written
// again to the same bytes.
#include "format/linux_package.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_check.h"

static unsigned char written[1 << 22];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < onefile::linux_index_size) {
        return 0;
    }
    const unsigned char* index = data + size - onefile::linux_index_size;
    uint64_t start = 0;
    if (!onefile::read_linux_index(index, size, &start)) {
        return 0;
    }
    CHECK(start <= size - onefile::linux_index_size);
    const unsigned char* sections = data + start;
    const unsigned char* end = index;
    onefile::linux_section_cursor cursor;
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
        CHECK(content >= sections + onefile::linux_section_header_size && content <= end);
        CHECK(length <= (uint64_t)(end - content));
        CHECK(first || id > last_id);
        first = false;
        last_id = id;
        if (used + onefile::linux_section_header_size + length > sizeof written) {
            return 0;
        }
        onefile::make_linux_section_header(written + used, id, length);
        memcpy(written + used + onefile::linux_section_header_size, content, (size_t)length);
        used += onefile::linux_section_header_size + (size_t)length;
    }
    CHECK(used == (size_t)(end - sections) && memcmp(written, sections, used) == 0);
    unsigned char again[onefile::linux_index_size];
    onefile::make_linux_index(again, used);
    CHECK(memcmp(again, index, sizeof again) == 0);
    return 0;
}
