// Splitting a program entry's text at its tokens (entry_expansion.h).
#include "launcher/common/entry_expansion.h"

#include "launcher/common/path_tokens.h"

namespace onefile {

static const char app_dir_token[] = ONEFILE_APP_DIR_TOKEN;
static const char exe_dir_token[] = ONEFILE_EXE_DIR_TOKEN;

// The token that starts at unit at, or entry_piece_end.
static entry_piece token_at(const entry_text& text, uint32_t at)
{
    const unsigned char* rest = text.text + 2 * (uint64_t)at;
    if (entry_text_starts_with_token(rest, text.units - at, app_dir_token)) {
        return {entry_piece_app_dir, at, sizeof app_dir_token - 1};
    }
    if (entry_text_starts_with_token(rest, text.units - at, exe_dir_token)) {
        return {entry_piece_exe_dir, at, sizeof exe_dir_token - 1};
    }
    return {entry_piece_end, at, 0};
}

entry_piece next_entry_piece(const entry_text& text, uint32_t at)
{
    if (at >= text.units) {
        return {entry_piece_end, at, 0};
    }
    entry_piece token = token_at(text, at);
    if (token.kind != entry_piece_end) {
        return token;
    }
    uint32_t end = at + 1;
    while (end < text.units && token_at(text, end).kind == entry_piece_end) {
        end++;
    }
    return {entry_piece_units, at, end - at};
}

} // namespace onefile
