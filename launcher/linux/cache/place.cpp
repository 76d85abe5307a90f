// Expanding the cache folder's template (place.h).
#include "launcher/linux/cache/place.h"

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { token_name_capacity = 32 };

static char fold_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

static bool same_ignoring_ascii_case(const char* a, const char* b)
{
    for (;; a++, b++) {
        if (fold_ascii(*a) != fold_ascii(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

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

static const char* absolute_variable(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

static const char* home_folder()
{
    const char* home = absolute_variable("HOME");
    if (home == nullptr) {
        struct passwd* entry = getpwuid(geteuid());
        if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
            home = entry->pw_dir;
        }
    }
    return home;
}

// Appends the value of the token name; *is_path says it names a folder
// (its trailing separators then go, as the Windows launcher drops a
// folder's trailing '\'). False for an unknown token or a missing value.
static bool expand_token(const char* name, const char* digest_text, const char* package_path, char* out,
                         size_t* length, size_t capacity, bool* is_path)
{
    *is_path = true;
    if (same_ignoring_ascii_case(name, "CACHE_DIR")) {
        const char* cache = absolute_variable("XDG_CACHE_HOME");
        if (cache != nullptr) {
            return append(out, length, cache, capacity);
        }
        const char* home = home_folder();
        return home != nullptr && append(out, length, home, capacity) && append(out, length, "/.cache", capacity);
    }
    if (same_ignoring_ascii_case(name, "HOME")) {
        const char* home = home_folder();
        return home != nullptr && append(out, length, home, capacity);
    }
    if (same_ignoring_ascii_case(name, "TEMP")) {
        const char* temp = absolute_variable("TMPDIR");
        return append(out, length, temp != nullptr ? temp : "/tmp", capacity);
    }
    *is_path = false;
    if (same_ignoring_ascii_case(name, "DIGEST")) {
        return append(out, length, digest_text, capacity);
    }
    if (same_ignoring_ascii_case(name, "PROGRAM_BASE")) {
        size_t start = *length;
        if (!append(out, length, package_path, capacity)) {
            return false;
        }
        size_t size = *length - start;
        const char* end = out + *length - 4;
        if (size >= 4 && end[0] == '.' && fold_ascii(end[1]) == 'E' && fold_ascii(end[2]) == 'X' &&
            fold_ascii(end[3]) == 'E') {
            *length -= 4;
            out[*length] = 0;
        }
        return true;
    }
    return false;
}

// Expands text into out, '\' made '/'. As the Windows launcher reads a
// template: a second '{' starts the name again, a '}' with no '{' before
// it is text.
static bool expand(const char* text, const char* digest_text, const char* package_path, char* out,
                   size_t capacity)
{
    size_t length = 0;
    out[0] = 0;
    char name[token_name_capacity];
    size_t name_length = 0;
    bool open = false;
    bool too_long = false;
    for (const char* at = text; *at != 0; at++) {
        if (*at == '{') {
            open = true;
            name_length = 0;
            too_long = false;
            continue;
        }
        if (*at == '}' && open) {
            name[name_length] = 0;
            open = false;
            bool is_path;
            if (too_long || !expand_token(name, digest_text, package_path, out, &length, capacity, &is_path)) {
                return false;
            }
            while (is_path && length > 0 && out[length - 1] == '/') {
                out[--length] = 0;
            }
            continue;
        }
        if (open) {
            if (name_length + 1 < sizeof name) {
                name[name_length++] = *at;
            } else {
                too_long = true;
            }
            continue;
        }
        if (length + 1 >= capacity) {
            return false;
        }
        out[length++] = *at == '\\' ? '/' : *at;
        out[length] = 0;
    }
    // A token never closed names nothing.
    return !open;
}

bool resolve_cache_place(const char* folder_template, const char* digest_text, const char* package_path,
                         cache_place* place)
{
    static char token[cache_path_capacity];
    static char rest[cache_path_capacity];
    const char* after_root;
    if (folder_template[0] == '/' || folder_template[0] == '\\') {
        strcpy(place->root, "/");
        after_root = folder_template + 1;
    } else if (folder_template[0] == '{') {
        // The first token alone, which must be a folder token.
        const char* close = strchr(folder_template, '}');
        size_t size = close != nullptr ? (size_t)(close - folder_template) + 1 : 0;
        if (close == nullptr || size >= token_name_capacity || memchr(folder_template + 1, '{', size - 1) != nullptr) {
            return false;
        }
        memcpy(token, folder_template, size);
        token[size] = 0;
        if (!same_ignoring_ascii_case(token, "{CACHE_DIR}") && !same_ignoring_ascii_case(token, "{HOME}") &&
            !same_ignoring_ascii_case(token, "{TEMP}")) {
            return false;
        }
        if (!expand(token, digest_text, package_path, place->root, sizeof place->root)) {
            return false;
        }
        if (place->root[0] == 0) {
            strcpy(place->root, "/");
        }
        after_root = close + 1;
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
    if (last == nullptr || last_size != strlen(digest_text) || memcmp(last, digest_text, last_size) != 0) {
        return false;
    }
    size_t length = 0;
    place->product_path[0] = 0;
    bool root_is_slash = strcmp(place->root, "/") == 0;
    if (!append(place->product_path, &length, place->root, sizeof place->product_path) ||
        (below_length > 0 && !root_is_slash && !append(place->product_path, &length, "/", sizeof place->product_path)) ||
        !append(place->product_path, &length, place->below, sizeof place->product_path)) {
        return false;
    }
    length = 0;
    place->published_path[0] = 0;
    return append(place->published_path, &length, place->product_path, sizeof place->published_path) &&
           (strcmp(place->product_path, "/") == 0 ||
            append(place->published_path, &length, "/", sizeof place->published_path)) &&
           append(place->published_path, &length, digest_text, sizeof place->published_path);
}
