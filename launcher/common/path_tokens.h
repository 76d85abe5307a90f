// The tokens of path templates, in one table: every token's text and what
// each of the three readers (the Windows launcher, the Linux launcher and
// the packer's check of a --cache-dir template) does with it. Nothing else
// spells a token's name: the launchers' fixed templates are made of the
// ONEFILE_*_TOKEN texts below, and the readers look names up here.
//
// Text comes in any code unit type (char for UTF-8 on Linux, wchar_t for
// UTF-16 on Windows, char16_t in the packer): the lookups are templates over
// the unit type, and a name matches only ASCII letters ignoring their case,
// so no unit above 127 ever matches. No Windows or POSIX header, no C++
// library, no allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ONEFILE_CACHE_DIR_TOKEN "{CACHE_DIR}"
#define ONEFILE_HOME_TOKEN "{HOME}"
#define ONEFILE_TEMP_TOKEN "{TEMP}"
#define ONEFILE_PROGRAM_BASE_TOKEN "{PROGRAM_BASE}"
#define ONEFILE_PRODUCT_TOKEN "{PRODUCT}"
#define ONEFILE_COMPANY_TOKEN "{COMPANY}"
#define ONEFILE_VERSION_TOKEN "{VERSION}"
#define ONEFILE_DIGEST_TOKEN "{DIGEST}"
#define ONEFILE_PROGRAM_TOKEN "{PROGRAM}"
#define ONEFILE_PID_TOKEN "{PID}"
#define ONEFILE_TIME_TOKEN "{TIME}"

// The program entry's tokens (entry_expansion.h), in its arguments,
// variables and working folder: the folder the packed files are in
// (per-run or cache), and the folder of the package itself; neither ends
// with a separator.
#define ONEFILE_APP_DIR_TOKEN "{APP_DIR}"
#define ONEFILE_EXE_DIR_TOKEN "{EXE_DIR}"

// The names the Windows launcher gives what it makes in its temporary
// folder (format/run_names.h); "L" ONEFILE_... makes them wide.
#define ONEFILE_RUN_FOLDER_TEMPLATE "onefile_" ONEFILE_PID_TOKEN "_" ONEFILE_TIME_TOKEN
#define ONEFILE_FEEDBACK_FILE_TEMPLATE "onefile_" ONEFILE_PID_TOKEN "_splash_feedback.tmp"

namespace onefile {

// The table's rows, in its order: the order the packer lists them in its
// messages.
enum path_token_id : int {
    token_cache_dir,
    token_home,
    token_temp,
    token_program_base,
    token_product,
    token_company,
    token_version,
    token_digest,
    token_program,
    token_pid,
    token_time,
    path_token_count,
    // A name the table does not hold.
    no_path_token = -1,
};

enum path_token_flag : uint32_t {
    // The Windows launcher expands it, in any template it reads.
    token_on_windows = 1u << 0,
    // The Linux launcher expands it, in a cache folder's template.
    token_on_linux = 1u << 1,
    // Its value is a folder: the separators the output then ends with go
    // ("{TEMP}" of C:\ gives C:).
    token_is_folder = 1u << 2,
    // A --cache-dir template may use it: its value is the same from one
    // start to the next.
    token_in_cache_template = 1u << 3,
    // A cache template may start with it: the folder it starts in.
    token_starts_cache_template = 1u << 4,
    // That folder is the user's own, which nobody else can add folders to.
    token_per_user_folder = 1u << 5,
    // The packer writes its value into a cache template (the package's own,
    // not the launcher's build's).
    token_resolved_when_packing = 1u << 6,
};

struct path_token {
    // The token as written, braces included ("{TEMP}"), upper case.
    const char* text;
    size_t text_length;
    uint32_t flags;
};

extern const path_token path_tokens[path_token_count];

inline bool token_has(int id, uint32_t flag)
{
    return id >= 0 && id < path_token_count && (path_tokens[id].flags & flag) != 0;
}

template <typename Unit> inline Unit fold_ascii_letter(Unit unit)
{
    return (unit >= 'a' && unit <= 'z') ? (Unit)(unit - 'a' + 'A') : unit;
}

// The token whose name (between the braces) is the length units at name,
// or no_path_token.
template <typename Unit> int find_path_token(const Unit* name, size_t length)
{
    for (int id = 0; id < path_token_count; id++) {
        const path_token& token = path_tokens[id];
        if (token.text_length != length + 2) {
            continue;
        }
        size_t i = 0;
        while (i < length && fold_ascii_letter(name[i]) == (Unit)(unsigned char)token.text[i + 1]) {
            i++;
        }
        if (i == length) {
            return id;
        }
    }
    return no_path_token;
}

// The length of the token id when text (NUL-terminated) starts with it,
// braces and all; 0 otherwise.
template <typename Unit> size_t token_at_start(const Unit* text, int id)
{
    const path_token& token = path_tokens[id];
    for (size_t i = 0; i < token.text_length; i++) {
        if (fold_ascii_letter(text[i]) != (Unit)(unsigned char)token.text[i]) {
            return 0;
        }
    }
    return token.text_length;
}

// The length of text without one final ".exe" (any case): what
// {PROGRAM_BASE} keeps of the package's path.
template <typename Unit> size_t length_without_exe(const Unit* text, size_t length)
{
    if (length >= 4 && text[length - 4] == '.' && fold_ascii_letter(text[length - 3]) == 'E' &&
        fold_ascii_letter(text[length - 2]) == 'X' && fold_ascii_letter(text[length - 1]) == 'E') {
        return length - 4;
    }
    return length;
}

// The length of text once a folder token's trailing separators are gone.
template <typename Unit> size_t length_without_trailing(const Unit* text, size_t length, Unit separator)
{
    while (length > 0 && text[length - 1] == separator) {
        length--;
    }
    return length;
}

} // namespace onefile
