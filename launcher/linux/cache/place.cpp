// Expanding the cache folder's template (place.h).
#include "launcher/linux/cache/place.h"

#include "launcher/common/template_scanner.h"
#include "launcher/linux/base/home_folder.h"

#include <stdlib.h>
#include <string.h>

// Fails without writing anything when the text would reach capacity, so out keeps room for its
// terminating 0. For example, with capacity 8, length 5 and "abc", 5 + 3 >= 8 returns false.
static bool append(char* out, size_t* length, const char* text, size_t capacity)
{
    size_t size = strlen(text);
    if (*length + size >= capacity) {
        return false;
    }
    memcpy(out + *length, text, size + 1);
    *length += size;
    return true;
}

// A variable that is unset, empty or relative gives nullptr, so callers fall back to their
// default.
static const char* absolute_variable(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Appends the value of token id (a row of launcher/common/path_tokens.h
// that Linux knows). False for a missing value or one that does not fit.
static bool expand_token(int id, const char* digest_text, const char* package_path, char* out, size_t* length,
                         size_t capacity)
{
    switch (id) {
    // XDG_CACHE_HOME is used only when it is absolute. Otherwise the home folder with "/.cache"
    // after it is used, and a missing home fails the whole expansion.
    case onefile::token_cache_dir: {
        const char* cache = absolute_variable("XDG_CACHE_HOME");
        if (cache != nullptr) {
            return append(out, length, cache, capacity);
        }
        const char* home = home_folder();
        return home != nullptr && append(out, length, home, capacity) && append(out, length, "/.cache", capacity);
    }
    case onefile::token_home: {
        const char* home = home_folder();
        return home != nullptr && append(out, length, home, capacity);
    }
    // TMPDIR is used when it is absolute, else "/tmp", so this token never fails except on
    // capacity.
    case onefile::token_temp: {
        const char* temp = absolute_variable("TMPDIR");
        return append(out, length, temp != nullptr ? temp : "/tmp", capacity);
    }
    case onefile::token_digest:
        return append(out, length, digest_text, capacity);
    // Only the appended package path is shortened, to the length that length_without_exe gives for
    // it counted from start. Text already in out before the token stays as it was.
    case onefile::token_program_base: {
        size_t start = *length;
        if (!append(out, length, package_path, capacity)) {
            return false;
        }
        *length = start + onefile::length_without_exe(out + start, *length - start);
        out[*length] = 0;
        return true;
    }
    default:
        return false;
    }
}

// Appends token id's value; a folder token's trailing separators then go,
// as the Windows launcher drops a folder's trailing '\'.
static bool append_token(int id, const char* digest_text, const char* package_path, char* out, size_t* length,
                         size_t capacity)
{
    // A token whose row lacks token_on_linux fails the template here, before any expansion.
    if (!onefile::token_has(id, onefile::token_on_linux) ||
        !expand_token(id, digest_text, package_path, out, length, capacity)) {
        return false;
    }
    // The cut goes back over this token's value and re-terminates out; text appended earlier is
    // not affected.
    if (onefile::token_has(id, onefile::token_is_folder)) {
        *length = onefile::length_without_trailing(out, *length, '/');
        out[*length] = 0;
    }
    return true;
}

// Expands text into out, '\' made '/'. The template is read as the Windows
// launcher reads one (launcher/common/template_scanner.h), but a token
// never closed names nothing here.
static bool expand(const char* text, const char* digest_text, const char* package_path, char* out,
                   size_t capacity)
{
    // out is terminated before the first piece and after every character, so it is a valid string
    // even when expansion stops early.
    size_t length = 0;
    out[0] = 0;
    const char* cursor = text;
    for (;;) {
        onefile::template_piece<char> piece = onefile::next_template_piece(&cursor);
        switch (piece.kind) {
        case onefile::template_end:
            return true;
        case onefile::template_unclosed:
            return false;
        case onefile::template_token:
            if (!append_token(piece.token, digest_text, package_path, out, &length, capacity)) {
                return false;
            }
            break;
        case onefile::template_text:
            for (size_t i = 0; i < piece.length; i++) {
                // The +1 keeps room for the terminator written on the next line.
                if (length + 1 >= capacity) {
                    return false;
                }
                out[length++] = piece.text[i] == '\\' ? '/' : piece.text[i];
                out[length] = 0;
            }
            break;
        }
    }
}

// Splits the template into a root and the folders below it. The root is either "/" for a leading
// separator or the first token's value. The rest is expanded into a static buffer, so this
// function is not reentrant. From the parts it builds product_path and published_path, which is
// product_path plus the digest.
bool resolve_cache_place(const char* folder_template, const char* digest_text, const char* package_path,
                         cache_place* place)
{
    static char rest[cache_path_capacity];
    const char* after_root;
    if (folder_template[0] == '/' || folder_template[0] == '\\') {
        strcpy(place->root, "/");
        after_root = folder_template + 1;
    } else if (folder_template[0] == '{') {
        // The first token alone, which must be one a cache template may
        // start with (a second '{' before its '}' is none).
        const char* cursor = folder_template;
        onefile::template_piece<char> first = onefile::next_template_piece(&cursor);
        // The first piece must be a token whose text starts right after the opening '{'. This
        // rejects templates where a second '{' comes before the '}'.
        if (first.kind != onefile::template_token || first.text != folder_template + 1 ||
            !onefile::token_has(first.token, onefile::token_starts_cache_template)) {
            return false;
        }
        size_t root_length = 0;
        place->root[0] = 0;
        if (!append_token(first.token, digest_text, package_path, place->root, &root_length, sizeof place->root)) {
            return false;
        }
        // An empty root value counts as "/", so product_path still starts with a separator.
        if (place->root[0] == 0) {
            strcpy(place->root, "/");
        }
        after_root = cursor;
        // "{HOME}x\..." would start in a folder other than the token's.
        if (*after_root != 0 && *after_root != '\\' && *after_root != '/') {
            return false;
        }
    } else {
        return false;
    }
    if (!expand(after_root, digest_text, package_path, rest, sizeof rest)) {
        return false;
    }

    // The folders below the root, one '/' between them; the last one is
    // the published folder and must be the digest itself.
    size_t below_length = 0;
    place->below[0] = 0;
    const char* last = nullptr;
    size_t last_size = 0;
    // Runs of '/' are skipped and "." or ".." fails. Each component is appended only once the next
    // one is found, so the final component stays in last. For example, "a//b/DIGEST" gives below
    // "a/b" and last "DIGEST".
    for (const char* at = rest; *at != 0;) {
        if (*at == '/') {
            at++;
            continue;
        }
        const char* end = strchr(at, '/');
        size_t size = end != nullptr ? (size_t)(end - at) : strlen(at);
        if ((size == 1 && at[0] == '.') || (size == 2 && at[0] == '.' && at[1] == '.')) {
            return false;
        }
        if (last != nullptr) {
            // The 2 covers the separator and the terminator.
            if (below_length + last_size + 2 >= sizeof place->below) {
                return false;
            }
            if (below_length > 0) {
                place->below[below_length++] = '/';
            }
            memcpy(place->below + below_length, last, last_size);
            below_length += last_size;
            place->below[below_length] = 0;
        }
        last = at;
        last_size = size;
        at += size;
    }
    // An empty rest, or a final component that is not exactly the digest, fails the template.
    if (last == nullptr || last_size != strlen(digest_text) || memcmp(last, digest_text, last_size) != 0) {
        return false;
    }
    size_t length = 0;
    place->product_path[0] = 0;
    // A root of "/" gets no second '/'. For example, root "/home/u" with below ".cache/x" gives
    // "/home/u/.cache/x", while root "/" with below "x" gives "/x".
    bool root_is_slash = strcmp(place->root, "/") == 0;
    if (!append(place->product_path, &length, place->root, sizeof place->product_path) ||
        (below_length > 0 && !root_is_slash && !append(place->product_path, &length, "/", sizeof place->product_path)) ||
        !append(place->product_path, &length, place->below, sizeof place->product_path)) {
        return false;
    }
    length = 0;
    place->published_path[0] = 0;
    // When product_path is just "/", the digest follows it directly, which gives "/DIGEST" rather
    // than "//DIGEST".
    return append(place->published_path, &length, place->product_path, sizeof place->published_path) &&
           (strcmp(place->product_path, "/") == 0 ||
            append(place->published_path, &length, "/", sizeof place->published_path)) &&
           append(place->published_path, &length, digest_text, sizeof place->published_path);
}
