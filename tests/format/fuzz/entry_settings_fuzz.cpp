// libFuzzer target: resource 32. Whatever the bytes, parsing stays inside
// them; what parses is walked text by text inside them, every text within
// the launcher's buffers, and written again to the same bytes.
#include "format/entry_settings.h"
#include "format/little_endian.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fuzz_check.h"

// Every text's units, one after the other: no more than the input's bytes
// over two.
static char16_t units[1 << 21];
static size_t units_used;
static onefile::entry_text_input texts[2 * onefile::entry_item_limit + 1];
static unsigned char written[1 << 22];

static const unsigned char* walk(const unsigned char* at, const unsigned char* end, uint32_t* used)
{
    onefile::entry_text text = onefile::read_entry_text(at);
    CHECK(text.next <= end && text.units < onefile::entry_text_capacity);
    CHECK(units_used + text.units <= sizeof units / sizeof units[0]);
    char16_t* copy = units + units_used;
    for (uint32_t i = 0; i < text.units; i++) {
        copy[i] = (char16_t)onefile::get_u16(text.text + 2 * i);
        CHECK(copy[i] != 0);
    }
    units_used += text.units;
    texts[*used] = {copy, text.units};
    (*used)++;
    return text.next;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    onefile::entry_settings_view view;
    if (!onefile::parse_entry_settings(data, size, &view)) {
        return 0;
    }
    const unsigned char* end = data + size;
    CHECK(view.argument_count <= onefile::entry_item_limit && view.variable_count <= onefile::entry_item_limit);
    uint32_t used = 0;
    units_used = 0;
    const unsigned char* at = view.arguments;
    for (uint32_t i = 0; i < view.argument_count; i++) {
        at = walk(at, end, &used);
    }
    CHECK(at + 4 == view.variables);
    at = view.variables;
    for (uint32_t i = 0; i < view.variable_count; i++) {
        CHECK(onefile::read_entry_text(at).units > 0);
        at = walk(walk(at, end, &used), end, &used);
    }
    at = walk(at, end, &used);
    CHECK(at == end);
    onefile::entry_settings_input input = {texts, view.argument_count, texts + view.argument_count,
                                           view.variable_count, texts[used - 1], view.caller_variables};
    uint64_t length = onefile::write_entry_settings(input, nullptr);
    CHECK(length == size);
    if (length <= sizeof written) {
        CHECK(onefile::write_entry_settings(input, written) == size && memcmp(written, data, size) == 0);
    }
    return 0;
}
