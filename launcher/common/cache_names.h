// The names of a cache's folders in the product folder, and which of them a
// start retires or removes. Names: "<digest>" (a published folder),
// "<digest>.staging-<PID>-<TIME>" (a start unpacking, or running from a
// folder it could not publish) and "<digest>.retired-<PID>-<TIME>-<N>"
// (moved out of the way, to be deleted). The digest is 32 lower-case hex
// digits; PID and TIME only make names unique, and whether a folder is in
// use is never judged from them (each launcher's hold and claim tell).
//
// Templates over the code unit type (char on Linux, wchar_t on Windows);
// names are NUL-terminated. No Windows or POSIX header, no allocation.
#pragma once

#include "format/cache_settings.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : size_t { cache_digest_text_length = 2 * (size_t)cache_digest_size };

inline constexpr char staging_infix[] = ".staging";
inline constexpr char retired_infix[] = ".retired";

// What a start does with a folder of the product folder it lists.
enum cache_leftover_action {
    leave_folder,            // no cache folder, or the current content's published one
    retire_folder_now,       // a published folder of another content, a staging folder of another
    retire_current_staging,  // a staging folder of the current content (Windows offers it to be
                             // published first)
    remove_retired_folder,   // a retired folder: delete it
};

// Appends text (ASCII) to out, which holds *length units, capacity with the
// NUL. False, with out unchanged, when it does not fit.
template <typename Unit> bool append_ascii(Unit* out, size_t* length, size_t capacity, const char* text)
{
    size_t size = 0;
    while (text[size] != 0) {
        size++;
    }
    if (*length + size >= capacity) {
        return false;
    }
    for (size_t i = 0; i <= size; i++) {
        out[*length + i] = (Unit)(unsigned char)text[i];
    }
    *length += size;
    return true;
}

// Appends units of text, at most count and none past its NUL.
template <typename Unit> bool append_units(Unit* out, size_t* length, size_t capacity, const Unit* text,
                                           size_t count)
{
    size_t size = 0;
    while (size < count && text[size] != 0) {
        size++;
    }
    if (*length + size >= capacity) {
        return false;
    }
    for (size_t i = 0; i < size; i++) {
        out[*length + i] = text[i];
    }
    *length += size;
    out[*length] = 0;
    return true;
}

// Writes value in decimal into text (at least 21 bytes).
void decimal_text(uint64_t value, char* text);

// "-<PID>-<TIME>": the part of staging and retired names that makes them
// this process's. TIME is each launcher's moment in FILETIME units.
template <typename Unit> bool write_owner_tag(Unit* tag, size_t capacity, uint64_t process_id, uint64_t time)
{
    char number[24];
    size_t length = 0;
    tag[0] = 0;
    decimal_text(process_id, number);
    if (!append_ascii(tag, &length, capacity, "-") || !append_ascii(tag, &length, capacity, number)) {
        return false;
    }
    decimal_text(time, number);
    return append_ascii(tag, &length, capacity, "-") && append_ascii(tag, &length, capacity, number);
}

// "<digest>.staging<owner tag>".
template <typename Unit> bool write_staging_name(Unit* name, size_t capacity, const Unit* digest_text,
                                                 const Unit* owner_tag)
{
    size_t length = 0;
    name[0] = 0;
    return append_units(name, &length, capacity, digest_text, (size_t)-1) &&
           append_ascii(name, &length, capacity, staging_infix) &&
           append_units(name, &length, capacity, owner_tag, (size_t)-1);
}

// "<first 32 units of name>.retired<owner tag>-<count>".
template <typename Unit> bool write_retired_name(Unit* retired, size_t capacity, const Unit* name,
                                                 const Unit* owner_tag, unsigned count)
{
    char number[24];
    decimal_text(count, number);
    size_t length = 0;
    retired[0] = 0;
    return append_units(retired, &length, capacity, name, cache_digest_text_length) &&
           append_ascii(retired, &length, capacity, retired_infix) &&
           append_units(retired, &length, capacity, owner_tag, (size_t)-1) &&
           append_ascii(retired, &length, capacity, "-") && append_ascii(retired, &length, capacity, number);
}

template <typename Unit> bool starts_with_ascii(const Unit* text, const char* prefix)
{
    for (; *prefix != 0; text++, prefix++) {
        if (*text != (Unit)(unsigned char)*prefix) {
            return false;
        }
    }
    return true;
}

// Whether name starts with a digest: 32 lower-case hex digits.
template <typename Unit> bool starts_with_digest(const Unit* name)
{
    for (size_t i = 0; i < cache_digest_text_length; i++) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) {
            return false;
        }
    }
    return true;
}

// What a start does with the product folder's entry name, the current
// content's digest being digest_text (null: none is current, as for the
// removal of retired folders).
template <typename Unit> cache_leftover_action cache_leftover_action_for(const Unit* name, const Unit* digest_text)
{
    if (!starts_with_digest(name)) {
        return leave_folder;
    }
    const Unit* rest = name + cache_digest_text_length;
    bool current = digest_text != nullptr;
    for (size_t i = 0; i < cache_digest_text_length; i++) {
        current = current && name[i] == digest_text[i];
    }
    if (*rest == 0) {
        return current ? leave_folder : retire_folder_now;
    }
    if (rest[0] == '.' && starts_with_ascii(rest, staging_infix) && rest[sizeof staging_infix - 1] == '-') {
        return current ? retire_current_staging : retire_folder_now;
    }
    if (rest[0] == '.' && starts_with_ascii(rest, retired_infix) && rest[sizeof retired_infix - 1] == '-') {
        return remove_retired_folder;
    }
    return leave_folder;
}

// How many versions of a product (published folders, one per content) a
// start keeps: the current content's and the others used last. Two, so
// that two versions started in turn both stay unpacked; older ones are
// retired once nobody holds them.
enum : size_t {
    cache_versions_kept = 2,
    cache_other_versions_kept = cache_versions_kept - 1,
};

// Whether name is the published folder of a content other than digest_text:
// a version a start keeps or retires by its last use.
template <typename Unit> bool is_other_version(const Unit* name, const Unit* digest_text)
{
    return cache_leftover_action_for(name, digest_text) == retire_folder_now && name[cache_digest_text_length] == 0;
}

// The other versions a start keeps. Each launcher feeds every other version
// it lists (consider_version) with the time it was last used (any clock
// whose later moments are larger); the cache_other_versions_kept used last
// stay, in that order. Equal times go to the larger digest, so that the
// choice never depends on the listing's order.
template <typename Unit> struct kept_versions {
    Unit digests[cache_other_versions_kept][cache_digest_text_length + 1];
    uint64_t last_use[cache_other_versions_kept];
    size_t count;
};

// Compares the digests (the first 32 units) of a and b, as strcmp does.
template <typename Unit> int compare_digests(const Unit* a, const Unit* b)
{
    for (size_t i = 0; i < cache_digest_text_length; i++) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

template <typename Unit> void consider_version(kept_versions<Unit>* kept, const Unit* name, uint64_t last_use)
{
    size_t at = kept->count;
    while (at > 0 && (last_use > kept->last_use[at - 1] ||
                      (last_use == kept->last_use[at - 1] && compare_digests(name, kept->digests[at - 1]) > 0))) {
        at--;
    }
    if (at >= cache_other_versions_kept) {
        return;
    }
    size_t end = kept->count < cache_other_versions_kept ? kept->count : cache_other_versions_kept - 1;
    for (size_t row = end; row > at; row--) {
        for (size_t i = 0; i <= cache_digest_text_length; i++) {
            kept->digests[row][i] = kept->digests[row - 1][i];
        }
        kept->last_use[row] = kept->last_use[row - 1];
    }
    for (size_t i = 0; i < cache_digest_text_length; i++) {
        kept->digests[at][i] = name[i];
    }
    kept->digests[at][cache_digest_text_length] = 0;
    kept->last_use[at] = last_use;
    if (kept->count < cache_other_versions_kept) {
        kept->count++;
    }
}

// cache_leftover_action_for, but the other versions kept are left alone.
template <typename Unit> cache_leftover_action cache_leftover_action_for(const Unit* name, const Unit* digest_text,
                                                                         const kept_versions<Unit>& kept)
{
    if (is_other_version(name, digest_text)) {
        for (size_t row = 0; row < kept.count; row++) {
            if (compare_digests(name, kept.digests[row]) == 0) {
                return leave_folder;
            }
        }
    }
    return cache_leftover_action_for(name, digest_text);
}

} // namespace onefile
