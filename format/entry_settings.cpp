// Resource 32's one reader and one writer (entry_settings.h).
#include "format/entry_settings.h"

#include "format/byte_cursor.h"
#include "format/little_endian.h"

namespace onefile {

namespace {

// A u32 count, then that many units: fewer than entry_text_capacity, none
// of them 0, none '=' when it is a name, at least one when it is a name.
bool take_text(byte_cursor* from, bool name)
{
    const unsigned char* field;
    if (!take_bytes(from, 4, &field)) {
        return false;
    }
    uint32_t units = get_u32(field);
    // Empty texts are allowed for arguments, values and the folder, but not for names.
    if (units >= entry_text_capacity || (name && units == 0) || !take_bytes(from, 2 * (uint64_t)units, &field)) {
        return false;
    }
    for (uint32_t i = 0; i < units; i++) {
        uint16_t unit = get_u16(field + 2 * i);
        if (unit == 0 || (name && unit == u'=')) {
            return false;
        }
    }
    return true;
}

bool take_count(byte_cursor* from, uint32_t* count)
{
    const unsigned char* field;
    if (!take_bytes(from, 4, &field)) {
        return false;
    }
    *count = get_u32(field);
    // The count is stored even when it exceeds the limit, but the false result stops the parse.
    return *count <= entry_item_limit;
}

// Writes a u32 count and then each char16_t as a little-endian u16. It returns the position just
// past the text.
unsigned char* put_text(unsigned char* out, const entry_text_input& text)
{
    put_u32(out, text.count);
    out += 4;
    for (uint32_t i = 0; i < text.count; i++) {
        put_u16(out + 2 * i, (uint16_t)text.units[i]);
    }
    return out + 2 * (uint64_t)text.count;
}

} // namespace

bool parse_entry_settings(const unsigned char* data, uint64_t size, entry_settings_view* view)
{
    byte_cursor from = {data, data + size};
    const unsigned char* field;
    if (!take_bytes(&from, entry_magic_size, &field)) {
        return false;
    }
    // Both magics are compared in one pass. They differ only in the last byte, so at most one can
    // hold.
    bool first = true;
    bool second = true;
    for (uint32_t i = 0; i < entry_magic_size; i++) {
        first = first && field[i] == (unsigned char)entry_magic[i];
        second = second && field[i] == (unsigned char)entry_magic_with_caller_variables[i];
    }
    if (!first && !second) {
        return false;
    }
    view->caller_variables = second;
    if (!take_count(&from, &view->argument_count)) {
        return false;
    }
    // Only the start of the arguments is kept. The loop only checks them, and callers walk them
    // later with read_entry_text.
    view->arguments = from.at;
    for (uint32_t i = 0; i < view->argument_count; i++) {
        if (!take_text(&from, false)) {
            return false;
        }
    }
    if (!take_count(&from, &view->variable_count)) {
        return false;
    }
    view->variables = from.at;
    for (uint32_t i = 0; i < view->variable_count; i++) {
        if (!take_text(&from, true) || !take_text(&from, false)) {
            return false;
        }
    }
    // The folder's position is kept before take_text moves past it, so read_entry_text can read it
    // again once it is known to be valid and last.
    const unsigned char* folder = from.at;
    if (!take_text(&from, false) || from.at != from.end) {
        return false;
    }
    view->folder = read_entry_text(folder);
    return true;
}

entry_text read_entry_text(const unsigned char* at)
{
    entry_text text;
    text.units = get_u32(at);
    text.text = at + 4;
    text.next = text.text + 2 * (uint64_t)text.units;
    return text;
}

uint64_t write_entry_settings(const entry_settings_input& input, unsigned char* out)
{
    // The fixed part is the magic, three u32 fields (argument count, variable count and folder
    // units) and the folder's units. With no arguments, no variables and a 2-unit folder: 8 + 4 +
    // 4 + 4 + 4 = 24 bytes.
    uint64_t size = entry_magic_size + 4 + 4 + 4 + 2 * (uint64_t)input.folder.count;
    for (uint32_t i = 0; i < input.argument_count; i++) {
        size += 4 + 2 * (uint64_t)input.arguments[i].count;
    }
    // variables holds a name and a value per variable, so 2 * variable_count texts, each 4 bytes
    // plus its units.
    for (uint32_t i = 0; i < 2 * input.variable_count; i++) {
        size += 4 + 2 * (uint64_t)input.variables[i].count;
    }
    // With out null, the caller gets the size to allocate and then calls again with a buffer.
    if (out == nullptr) {
        return size;
    }
    for (uint32_t i = 0; i < entry_magic_size; i++) {
        out[i] = (unsigned char)(input.caller_variables ? entry_magic_with_caller_variables : entry_magic)[i];
    }
    out += entry_magic_size;
    put_u32(out, input.argument_count);
    out += 4;
    for (uint32_t i = 0; i < input.argument_count; i++) {
        out = put_text(out, input.arguments[i]);
    }
    put_u32(out, input.variable_count);
    out += 4;
    for (uint32_t i = 0; i < 2 * input.variable_count; i++) {
        out = put_text(out, input.variables[i]);
    }
    // The folder goes last, and the pointer put_text returns is not needed because size is already
    // known.
    put_text(out, input.folder);
    return size;
}

bool entry_text_starts_with_token(const unsigned char* text, uint32_t units, const char* token)
{
    // Only the text's units are folded, a to z into A to Z, so the token must be given in upper
    // case. For example, "{app_dir}\x" matches "{APP_DIR}". A text shorter than the token fails,
    // and an empty token always matches.
    for (uint32_t i = 0; token[i] != 0; i++) {
        if (i >= units) {
            return false;
        }
        uint16_t unit = get_u16(text + 2 * i);
        if (unit >= u'a' && unit <= u'z') {
            unit = (uint16_t)(unit - u'a' + u'A');
        }
        if (unit != (unsigned char)token[i]) {
            return false;
        }
    }
    return true;
}

} // namespace onefile
