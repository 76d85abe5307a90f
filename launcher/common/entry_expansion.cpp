// Splitting a program entry's text at its tokens (entry_expansion.h).
#include "launcher/common/entry_expansion.h"

#include "format/little_endian.h"
#include "launcher/common/path_tokens.h"

namespace onefile {

// Arrays rather than pointers, so sizeof gives the token's length plus its NUL; sizeof - 1 is the
// number of units a matched token takes.
static const char app_dir_token[] = ONEFILE_APP_DIR_TOKEN;
static const char exe_dir_token[] = ONEFILE_EXE_DIR_TOKEN;

static uint16_t unit_at(const entry_text& text, uint32_t at)
{
    // Each unit is two little-endian bytes. The index is widened to 64 bits before doubling, so a
    // large index does not wrap in 32 bits.
    return get_u16(text.text + 2 * (uint64_t)at);
}

static bool is_name_start(uint16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || unit == u'_';
}

static bool is_name_unit(uint16_t unit)
{
    return is_name_start(unit) || (unit >= u'0' && unit <= u'9');
}

// %NAME% or "%%" at unit at, or entry_piece_end.
static entry_piece percent_at(const entry_text& text, uint32_t at)
{
    // A '%' as the text's last unit can open nothing, so it stays text: in "50%" the '%' at 2
    // gives entry_piece_end.
    if (unit_at(text, at) != u'%' || at + 1 >= text.units) {
        return {entry_piece_end, at, 0, 0, 0};
    }
    if (unit_at(text, at + 1) == u'%') {
        return {entry_piece_escaped, at, 2, 0, 0};
    }
    // The name runs up to the next '%'. A '=', space or tab before it leaves the opening '%' as
    // text. For "%PATH%" at 0, end stops at 5: count 6, name_from 1, name_count 4.
    for (uint32_t end = at + 1; end < text.units; end++) {
        uint16_t unit = unit_at(text, end);
        if (unit == u'%') {
            return {entry_piece_variable, at, end + 1 - at, at + 1, end - at - 1};
        }
        if (unit == u'=' || unit == u' ' || unit == u'\t') {
            break;
        }
    }
    return {entry_piece_end, at, 0, 0, 0};
}

// ${NAME} or "$$" at unit at, or entry_piece_end.
static entry_piece dollar_at(const entry_text& text, uint32_t at)
{
    if (unit_at(text, at) != u'$' || at + 1 >= text.units) {
        return {entry_piece_end, at, 0, 0, 0};
    }
    uint16_t next = unit_at(text, at + 1);
    if (next == u'$') {
        return {entry_piece_escaped, at, 2, 0, 0};
    }
    // For "${HOME}" at 0, end moves from 3 to 6, where '}' is: count 7, name_from 2, name_count 4.
    // "${1}" and "${" alone are text.
    if (next != u'{' || at + 2 >= text.units || !is_name_start(unit_at(text, at + 2))) {
        return {entry_piece_end, at, 0, 0, 0};
    }
    uint32_t end = at + 3;
    while (end < text.units && is_name_unit(unit_at(text, end))) {
        end++;
    }
    if (end >= text.units || unit_at(text, end) != u'}') {
        return {entry_piece_end, at, 0, 0, 0};
    }
    return {entry_piece_variable, at, end + 1 - at, at + 2, end - at - 2};
}

// The token, variable or escape that starts at unit at, or entry_piece_end.
static entry_piece token_at(const entry_text& text, uint32_t at, entry_variable_form form)
{
    if (form == entry_variables_percent) {
        entry_piece variable = percent_at(text, at);
        if (variable.kind != entry_piece_end) {
            return variable;
        }
    } else if (form == entry_variables_dollar) {
        entry_piece variable = dollar_at(text, at);
        if (variable.kind != entry_piece_end) {
            return variable;
        }
    }
    // The folder tokens are matched in every form, entry_variables_none included; variables and
    // escapes are tried first.
    const unsigned char* rest = text.text + 2 * (uint64_t)at;
    if (entry_text_starts_with_token(rest, text.units - at, app_dir_token)) {
        return {entry_piece_app_dir, at, sizeof app_dir_token - 1, 0, 0};
    }
    if (entry_text_starts_with_token(rest, text.units - at, exe_dir_token)) {
        return {entry_piece_exe_dir, at, sizeof exe_dir_token - 1, 0, 0};
    }
    return {entry_piece_end, at, 0, 0, 0};
}

entry_piece next_entry_piece(const entry_text& text, uint32_t at, entry_variable_form form)
{
    if (at >= text.units) {
        return {entry_piece_end, at, 0, 0, 0};
    }
    entry_piece token = token_at(text, at, form);
    if (token.kind != entry_piece_end) {
        return token;
    }
    uint32_t end = at + 1;
    // A run stops just before the first unit where any token starts, so advancing by from + count
    // lands on each token. A lone '%' or '$' stays inside the run.
    while (end < text.units && token_at(text, end, form).kind == entry_piece_end) {
        end++;
    }
    return {entry_piece_units, at, end - at, 0, 0};
}

bool entry_text_uses_variables(const entry_text& text, entry_variable_form form)
{
    // With entry_variables_none the loop never runs, so the result is false.
    for (uint32_t at = 0; form != entry_variables_none;) {
        entry_piece piece = next_entry_piece(text, at, form);
        if (piece.kind == entry_piece_end) {
            return false;
        }
        if (piece.kind == entry_piece_variable || piece.kind == entry_piece_escaped) {
            return true;
        }
        // Every piece that is not the end takes at least one unit, so each pass moves forward.
        at = piece.from + piece.count;
    }
    return false;
}

} // namespace onefile
