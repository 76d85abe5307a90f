// Splits a path template into literal text and tokens, as both launchers
// read one: "{" opens a token and a second "{" opens it again ("{A{PID}"
// is {PID}), "}" closes it, and a "}" with no "{" open is text. Each
// launcher writes the text and each token's value itself, with its own
// system calls; what it does with an unknown token or one never closed is
// its own (path_tokens.h says which tokens each knows).
//
// A template over the code unit type (char, wchar_t, char16_t); the
// template is NUL-terminated. No Windows or POSIX header, no allocation.
#pragma once

#include "launcher/common/path_tokens.h"

#include <stddef.h>

namespace onefile {

enum template_piece_kind {
    template_end,       // nothing is left
    template_text,      // literal text: text, length
    template_token,     // a closed token: its name (text, length) and id
    template_unclosed,  // the template ended inside a token: text, length is the name so far
};

template <typename Unit> struct template_piece {
    template_piece_kind kind;
    const Unit* text;
    size_t length;
    // template_token: the table's row (path_tokens.h), or no_path_token.
    int token;
};

// The piece at *cursor, which moves past it. Literal text runs up to the
// next "{" or the end; a token's name runs from its last "{" to its "}".
template <typename Unit> template_piece<Unit> next_template_piece(const Unit** cursor)
{
    const Unit* at = *cursor;
    template_piece<Unit> piece = {template_end, at, 0, no_path_token};
    if (*at == 0) {
        return piece;
    }
    if (*at != '{') {
        while (*at != 0 && *at != '{') {
            at++;
        }
        piece.kind = template_text;
        piece.length = (size_t)(at - piece.text);
        *cursor = at;
        return piece;
    }
    for (;;) {
        // at is on a "{": the name starts after it.
        const Unit* name = at + 1;
        const Unit* end = name;
        while (*end != 0 && *end != '{' && *end != '}') {
            end++;
        }
        if (*end == '{') {
            at = end;
            continue;
        }
        piece.text = name;
        piece.length = (size_t)(end - name);
        if (*end == 0) {
            piece.kind = template_unclosed;
            *cursor = end;
            return piece;
        }
        piece.kind = template_token;
        piece.token = find_path_token(name, piece.length);
        *cursor = end + 1;
        return piece;
    }
}

} // namespace onefile
