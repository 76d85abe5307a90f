#include "launcher/windows/system/templates.h"

#include "launcher/common/template_scanner.h"
#include "launcher/windows/build_settings.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/file_time.h"

#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>

bool append_folder_path(wchar_t* output, int folder, uint64_t capacity)
{
    wchar_t folder_path[MAX_PATH];
    folder_path[0] = 0;
    if (SHGetFolderPathW(NULL, folder, NULL, SHGFP_TYPE_CURRENT, folder_path) != S_OK) {
        return false;
    }
    append_wide(output, folder_path, capacity);
    return true;
}

// Expands token id (a row of launcher/common/path_tokens.h the Windows
// launcher knows) into the free tail of the output (tail, remaining units).
// Returns false for a value that cannot be had.
static bool expand_token(int id, wchar_t* tail, uint64_t remaining)
{
    switch (id) {
    case onefile::token_temp:
        // Writes only when the path and its NUL fit; nothing otherwise.
        GetTempPathW((DWORD)(remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : remaining), tail);
        return true;
    case onefile::token_program:
        append_wide(tail, __wargv[0], remaining);
        return true;
    case onefile::token_program_base:
        append_wide(tail, __wargv[0], remaining);
        tail[onefile::length_without_exe(tail, wcslen(tail))] = 0;
        return true;
    case onefile::token_pid: {
        char pid_text[128];
        snprintf(pid_text, sizeof pid_text, "%ld", (long)GetCurrentProcessId());
        append_narrow(tail, pid_text, remaining);
        return true;
    }
    case onefile::token_home:
        return append_folder_path(tail, CSIDL_PROFILE, remaining);
    case onefile::token_cache_dir:
        return append_folder_path(tail, CSIDL_LOCAL_APPDATA, remaining);
    case onefile::token_company:
        append_wide(tail, ONEFILE_COMPANY, remaining);
        return true;
    case onefile::token_version:
        append_wide(tail, ONEFILE_VERSION, remaining);
        return true;
    case onefile::token_time: {
        long long count = (long long)system_time_ticks();
        char time_text[1024];
        snprintf(time_text, sizeof time_text, "%lld", count);
        append_narrow(tail, time_text, remaining);
        return true;
    }
    default:
        return false;
    }
}

bool expand_path_template(wchar_t* output, const wchar_t* path_template, uint64_t capacity)
{
    output[0] = 0;
    uint64_t remaining = capacity;
    uint64_t length = 0;
    const wchar_t* cursor = path_template;
    for (;;) {
        onefile::template_piece<wchar_t> piece = onefile::next_template_piece(&cursor);
        if (piece.kind == onefile::template_end) {
            break;
        }
        if (piece.kind == onefile::template_unclosed) {
            // Unlike Linux, a token never closed is passed over: "abc{PID"
            // is "abc".
            break;
        }
        if (piece.kind == onefile::template_token) {
            // A name not in the table, or one only Linux or the packer
            // reads ({DIGEST} went in before: cache/settings.cpp), matches
            // nothing; so does a long one.
            if (!onefile::token_has(piece.token, onefile::token_on_windows) ||
                !expand_token(piece.token, output + length, remaining)) {
                return false;
            }
            uint64_t added = wcslen(output + length);
            length += added;
            remaining -= added;
            if (onefile::token_has(piece.token, onefile::token_is_folder)) {
                // Applies to the whole output, so "{TEMP}" of C:\ gives C:.
                uint64_t kept = onefile::length_without_trailing(output, (size_t)length, L'\\');
                remaining += length - kept;
                length = kept;
                output[length] = 0;
            }
            continue;
        }
        // Literal text (a "}" with no open token included).
        for (size_t i = 0; i < piece.length; i++) {
            if (remaining < 2) {
                return false;
            }
            output[length++] = piece.text[i];
            output[length] = 0;
            remaining--;
        }
    }
    output[length] = 0;
    return true;
}
