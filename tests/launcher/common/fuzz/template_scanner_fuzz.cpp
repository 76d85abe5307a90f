// libFuzzer target: the path template scanner. Whatever the template, in
// UTF-8 bytes or UTF-16 units, the scanner ends, stays inside it, and
// splits it as the launchers read templates before they shared it: one
// unit at a time, a "{" (re)starting a name, a "}" ending an open one.
#include "launcher/common/template_scanner.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tests/format/fuzz/fuzz_check.h"

enum { template_capacity = 1 << 16 };

// What the reading yields, unit by unit: literal units, and one entry per
// token (its name's start and length, and the id looked up), then whether
// a token was left open.
template <typename Unit> struct reading {
    size_t literal_units;
    Unit literal[template_capacity];
    size_t token_count;
    size_t name_start[template_capacity];
    size_t name_length[template_capacity];
    int token[template_capacity];
    bool open;
};

// The launchers' own loop: a name grows unit by unit, and a second "{"
// throws it away.
template <typename Unit> static void read_unit_by_unit(const Unit* text, reading<Unit>* out)
{
    out->literal_units = 0;
    out->token_count = 0;
    out->open = false;
    size_t start = 0;
    for (size_t at = 0; text[at] != 0; at++) {
        if (text[at] == '{') {
            out->open = true;
            start = at + 1;
        } else if (text[at] == '}' && out->open) {
            out->open = false;
            out->name_start[out->token_count] = start;
            out->name_length[out->token_count] = at - start;
            // The name compared with each row, one unit at a time.
            int found = onefile::no_path_token;
            for (int id = 0; id < onefile::path_token_count; id++) {
                const onefile::path_token& row = onefile::path_tokens[id];
                bool same = row.text_length == at - start + 2;
                for (size_t i = 0; same && i < at - start; i++) {
                    Unit unit = text[start + i];
                    if (unit >= 'a' && unit <= 'z') {
                        unit = (Unit)(unit - 'a' + 'A');
                    }
                    same = unit == (Unit)(unsigned char)row.text[i + 1];
                }
                if (same) {
                    found = id;
                }
            }
            out->token[out->token_count++] = found;
        } else if (!out->open) {
            out->literal[out->literal_units++] = text[at];
        }
    }
}

template <typename Unit> static void read_by_pieces(const Unit* text, size_t length, reading<Unit>* out)
{
    out->literal_units = 0;
    out->token_count = 0;
    out->open = false;
    const Unit* cursor = text;
    for (;;) {
        const Unit* before = cursor;
        onefile::template_piece<Unit> piece = onefile::next_template_piece(&cursor);
        CHECK(cursor >= before && cursor <= text + length);
        CHECK(!out->open || piece.kind == onefile::template_end);
        if (piece.kind == onefile::template_end) {
            CHECK(cursor == text + length);
            return;
        }
        CHECK(cursor > before || piece.kind == onefile::template_unclosed);
        CHECK(piece.text >= text && piece.text + piece.length <= text + length);
        switch (piece.kind) {
        case onefile::template_text:
            CHECK(piece.text == before && piece.length > 0 && cursor == before + piece.length);
            for (size_t i = 0; i < piece.length; i++) {
                CHECK(piece.text[i] != '{');
                out->literal[out->literal_units++] = piece.text[i];
            }
            break;
        case onefile::template_token:
            CHECK(piece.text[-1] == '{' && piece.text[piece.length] == '}' &&
                  cursor == piece.text + piece.length + 1);
            out->name_start[out->token_count] = (size_t)(piece.text - text);
            out->name_length[out->token_count] = piece.length;
            out->token[out->token_count++] = piece.token;
            break;
        case onefile::template_unclosed:
            CHECK(cursor == text + length);
            out->open = true;
            break;
        default:
            CHECK(false);
        }
    }
}

template <typename Unit> static void check_template(const Unit* text, size_t length)
{
    static reading<Unit> expected;
    static reading<Unit> got;
    read_unit_by_unit(text, &expected);
    read_by_pieces(text, length, &got);
    CHECK(got.literal_units == expected.literal_units);
    CHECK(memcmp(got.literal, expected.literal, got.literal_units * sizeof(Unit)) == 0);
    CHECK(got.token_count == expected.token_count && got.open == expected.open);
    for (size_t i = 0; i < got.token_count; i++) {
        CHECK(got.name_start[i] == expected.name_start[i] && got.name_length[i] == expected.name_length[i]);
        CHECK(got.token[i] == expected.token[i]);
        // A token found is found again where it stands.
        if (got.token[i] != onefile::no_path_token) {
            CHECK(onefile::token_at_start(text + got.name_start[i] - 1, got.token[i]) ==
                  got.name_length[i] + 2);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char bytes[template_capacity];
    static char16_t units[template_capacity];
    size_t length = 0;
    while (length < size && length + 1 < template_capacity && data[length] != 0) {
        bytes[length] = (char)data[length];
        length++;
    }
    bytes[length] = 0;
    check_template(bytes, length);

    size_t unit_count = 0;
    while (2 * unit_count + 1 < size && unit_count + 1 < template_capacity) {
        char16_t unit = (char16_t)(data[2 * unit_count] | data[2 * unit_count + 1] << 8);
        if (unit == 0) {
            break;
        }
        units[unit_count++] = unit;
    }
    units[unit_count] = 0;
    check_template(units, unit_count);
    return 0;
}
