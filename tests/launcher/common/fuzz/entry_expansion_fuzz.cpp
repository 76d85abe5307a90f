// libFuzzer target: an entry text cut into pieces, in each form of the
// caller's variables. Whatever the units, the pieces follow each other
// from the first unit to the last, each inside the text; a variable's name
// lies inside its reference and is the form's name; an escape is two equal
// units; and the packer's mark says yes exactly when a piece is either.
#include "launcher/common/entry_expansion.h"

#include <stddef.h>
#include <stdint.h>

#include "tests/format/fuzz/fuzz_check.h"

static uint16_t unit_at(const onefile::entry_text& text, uint32_t at)
{
    return (uint16_t)(text.text[2 * at] | text.text[2 * at + 1] << 8);
}

static void check_form(const onefile::entry_text& text, onefile::entry_variable_form form)
{
    bool uses = false;
    uint32_t at = 0;
    for (;;) {
        onefile::entry_piece piece = onefile::next_entry_piece(text, at, form);
        CHECK(piece.from == at);
        if (piece.kind == onefile::entry_piece_end) {
            CHECK(at == text.units);
            break;
        }
        CHECK(piece.count > 0 && piece.count <= text.units - at);
        switch (piece.kind) {
        case onefile::entry_piece_variable: {
            CHECK(form != onefile::entry_variables_none && piece.name_count > 0);
            uint32_t opening = form == onefile::entry_variables_percent ? 1 : 2;
            CHECK(piece.name_from == piece.from + opening && piece.name_from + piece.name_count + 1 ==
                                                                  piece.from + piece.count);
            uint16_t first = unit_at(text, piece.from);
            uint16_t last = unit_at(text, piece.from + piece.count - 1);
            CHECK(form == onefile::entry_variables_percent ? first == u'%' && last == u'%'
                                                           : first == u'$' && last == u'}');
            for (uint32_t i = 0; i < piece.name_count; i++) {
                uint16_t unit = unit_at(text, piece.name_from + i);
                bool word = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                            (unit >= u'0' && unit <= u'9') || unit == u'_';
                CHECK(form == onefile::entry_variables_percent
                          ? unit != u'%' && unit != u'=' && unit != u' ' && unit != u'\t'
                          : word && (i > 0 || unit > u'9'));
            }
            uses = true;
            break;
        }
        case onefile::entry_piece_escaped:
            CHECK(piece.count == 2 && unit_at(text, piece.from) == unit_at(text, piece.from + 1));
            CHECK(unit_at(text, piece.from) == (form == onefile::entry_variables_percent ? u'%' : u'$'));
            uses = true;
            break;
        case onefile::entry_piece_units:
        case onefile::entry_piece_app_dir:
        case onefile::entry_piece_exe_dir:
            break;
        default:
            CHECK(false);
        }
        at = piece.from + piece.count;
    }
    CHECK(onefile::entry_text_uses_variables(text, form) == uses);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A text holds fewer than entry_text_capacity units.
    uint32_t units = (uint32_t)(size / 2);
    if (units >= onefile::entry_text_capacity) {
        units = onefile::entry_text_capacity - 1;
    }
    onefile::entry_text text = {data, units, data + 2 * (size_t)units};
    check_form(text, onefile::entry_variables_none);
    check_form(text, onefile::entry_variables_percent);
    check_form(text, onefile::entry_variables_dollar);
    return 0;
}
