/*
 * Expands path templates by copying literal text and replacing each {NAME} with a value such as
 * the temporary folder, the program path, the process id or a tick count. expand_path_template
 * scans the template once and collects each name between braces. It hands the name to
 * expand_token, which writes straight into the free tail of the output; the caller then measures
 * what was added. Path tokens lose their trailing backslashes. An unknown name, or a folder
 * SHGetFolderPathW cannot give, fails the whole expansion.
 */
#include "launcher/windows/run_folder/templates.h"

#include "launcher/windows/build_settings.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/file_time.h"

#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>

// Units in the token-name buffer, its NUL included, so names of up to 1023 units are kept whole.
enum { token_name_capacity = 1024 };

static wchar_t fold_ascii(wchar_t unit)
{
    // Only a to z are raised; every other unit, accented letters included, passes unchanged.
    return (unit >= L'a' && unit <= L'z') ? (wchar_t)(unit - L'a' + L'A') : unit;
}

// Token names match ignoring the case of A-Z only, whatever the locale.
static bool same_ignoring_ascii_case(const wchar_t* a, const wchar_t* b)
{
    // Stops at the first unit that differs after folding, so a shorter name fails where its NUL
    // meets a letter: TEMP against TEMPX stops at the fifth unit.
    for (;; a++, b++) {
        if (fold_ascii(*a) != fold_ascii(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

static uint64_t wide_length(const wchar_t* text)
{
    uint64_t length = 0;
    while (text[length] != 0) {
        length++;
    }
    return length;
}

bool append_folder_path(wchar_t* output, int folder, uint64_t capacity)
{
    wchar_t folder_path[MAX_PATH];
    folder_path[0] = 0;
    // SHGetFolderPathW needs a MAX_PATH buffer; any result other than S_OK is a failure and leaves
    // output untouched.
    if (SHGetFolderPathW(NULL, folder, NULL, SHGFP_TYPE_CURRENT, folder_path) != S_OK) {
        return false;
    }
    append_wide(output, folder_path, capacity);
    return true;
}

// Expands one token into the free tail of the output (tail, remaining units).
// Returns false for an unknown name or a value that cannot be had.
static bool expand_token(const wchar_t* name, wchar_t* tail, uint64_t remaining, bool* is_path_token)
{
    *is_path_token = false;
    // TEMP is a path token; remaining is clamped to the DWORD range before it reaches
    // GetTempPathW.
    if (same_ignoring_ascii_case(name, L"TEMP")) {
        *is_path_token = true;
        // Writes only when the path and its NUL fit; nothing otherwise.
        GetTempPathW((DWORD)(remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : remaining), tail);
        return true;
    }
    if (same_ignoring_ascii_case(name, L"PROGRAM")) {
        append_wide(tail, __wargv[0], remaining);
        return true;
    }
    if (same_ignoring_ascii_case(name, L"PROGRAM_BASE")) {
        // Reuses the PROGRAM expansion in the same tail, then drops a trailing .exe in any ASCII
        // case: C:\app\tool.EXE becomes C:\app\tool, while C:\app\tool.exe2 stays.
        if (!expand_path_template(tail, L"{PROGRAM}", remaining)) {
            return false;
        }
        uint64_t length = wide_length(tail);
        if (length >= 4 && tail[length - 4] == L'.' && fold_ascii(tail[length - 3]) == L'E' &&
            fold_ascii(tail[length - 2]) == L'X' && fold_ascii(tail[length - 1]) == L'E') {
            tail[length - 4] = 0;
        }
        return true;
    }
    if (same_ignoring_ascii_case(name, L"PID")) {
        char pid_text[128];
        // The id is formatted in decimal by the C library and widened by append_narrow.
        snprintf(pid_text, sizeof pid_text, "%ld", (long)GetCurrentProcessId());
        append_narrow(tail, pid_text, remaining);
        return true;
    }
    if (same_ignoring_ascii_case(name, L"HOME")) {
        *is_path_token = true;
        return append_folder_path(tail, CSIDL_PROFILE, remaining);
    }
    if (same_ignoring_ascii_case(name, L"CACHE_DIR")) {
        *is_path_token = true;
        return append_folder_path(tail, CSIDL_LOCAL_APPDATA, remaining);
    }
    if (same_ignoring_ascii_case(name, L"COMPANY")) {
        append_wide(tail, ONEFILE_COMPANY, remaining);
        return true;
    }
    if (same_ignoring_ascii_case(name, L"VERSION")) {
        append_wide(tail, ONEFILE_VERSION, remaining);
        return true;
    }
    if (same_ignoring_ascii_case(name, L"TIME")) {
        // The tick count is written as a signed decimal number.
        long long count = (long long)system_time_ticks();
        char time_text[1024];
        snprintf(time_text, sizeof time_text, "%lld", count);
        append_narrow(tail, time_text, remaining);
        return true;
    }
    return false;
}

bool expand_path_template(wchar_t* output, const wchar_t* path_template, uint64_t capacity)
{
    output[0] = 0;
    // remaining counts the free units of output, its closing NUL included, and length is where the
    // next unit goes; every step keeps their sum equal to capacity.
    uint64_t remaining = capacity;
    uint64_t length = 0;
    wchar_t token_name[token_name_capacity];
    uint64_t token_length = 0;
    bool token_open = false;
    bool token_overflowed = false;

    for (const wchar_t* unit = path_template; *unit != 0; unit++) {
        if (*unit == L'{') {
            // A second brace restarts the name: "{A{PID}" expands {PID}.
            token_open = true;
            token_length = 0;
            token_overflowed = false;
            continue;
        }
        // A } closes a token only when one is open; otherwise it falls through and is copied as
        // literal text.
        if (*unit == L'}' && token_open) {
            // The name is terminated only here; the buffer always keeps one unit free for this
            // NUL.
            token_name[token_length] = 0;
            token_open = false;
            bool is_path_token = false;
            // A name of more than 1023 units was cut short; it matches nothing.
            if (token_overflowed || !expand_token(token_name, output + length, remaining, &is_path_token)) {
                return false;
            }
            // expand_token wrote at output + length, so the units added are counted from there to
            // its NUL.
            uint64_t added = wide_length(output + length);
            length += added;
            remaining -= added;
            // Example: with a temporary folder of C:\Temp\, the template {TEMP}\run first gives
            // C:\Temp, length 7, and the literal text then makes C:\Temp\run.
            if (is_path_token) {
                // Applies to the whole output, so "{TEMP}" of C:\ gives C:.
                while (length > 0 && output[length - 1] == L'\\') {
                    output[--length] = 0;
                    remaining++;
                }
            }
            continue;
        }
        if (token_open) {
            // Units past 1023 are dropped and only flagged, so an overlong name fails at its }
            // instead of matching a prefix.
            if (token_length < token_name_capacity - 1) {
                token_name[token_length++] = *unit;
            } else {
                token_overflowed = true;
            }
            continue;
        }
        // Literal text (a "}" with no open token included).
        if (remaining < 2) {
            return false;
        }
        output[length++] = *unit;
        output[length] = 0;
        remaining--;
    }
    // A { still open at the end is dropped without failing: a{PID gives a.
    output[length] = 0;
    return true;
}
