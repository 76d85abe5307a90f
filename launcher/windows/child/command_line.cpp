#include "launcher/windows/child/command_line.h"

#include "launcher/windows/child/entry.h"

#include <windows.h>
#include <shellapi.h>

#include <stdint.h>
#include <stdlib.h>

enum {
    command_line_capacity = 32768,
    module_path_capacity = 4096,
};

static wchar_t child_command_line[command_line_capacity];
// Units written so far; past the capacity means the line is too long.
static uint64_t command_line_length;
static wchar_t module_path[module_path_capacity];

static const wchar_t quoting_characters[] = L" \t\n\v\"";

// An empty argument is quoted too: written as nothing, it would vanish
// from the child's command line and shift every argument after it.
static bool needs_quotes(const wchar_t* argument)
{
    if (*argument == 0) {
        return true;
    }
    for (; *argument != 0; argument++) {
        for (const wchar_t* q = quoting_characters; *q != 0; q++) {
            if (*argument == *q) {
                return true;
            }
        }
    }
    return false;
}

static void append_unit(wchar_t unit)
{
    if (command_line_length + 1 < command_line_capacity) {
        child_command_line[command_line_length] = unit;
        child_command_line[command_line_length + 1] = 0;
    }
    command_line_length++;
}

static void append_backslashes(uint64_t count)
{
    for (uint64_t i = 0; i < count; i++) {
        append_unit(L'\\');
    }
}

static void append_quoted(const wchar_t* argument)
{
    append_unit(L'"');
    const wchar_t* at = argument;
    for (;;) {
        uint64_t backslashes = 0;
        while (*at == L'\\') {
            backslashes++;
            at++;
        }
        if (*at == 0) {
            // Doubled, so the closing quotation mark still ends the argument.
            append_backslashes(2 * backslashes);
            break;
        }
        if (*at == L'"') {
            append_backslashes(2 * backslashes + 1);
            append_unit(L'"');
        } else {
            append_backslashes(backslashes);
            append_unit(*at);
        }
        at++;
    }
    append_unit(L'"');
}

// Each argument after the first goes after a space. A line that Windows
// could not take (32767 units) is a fatal error, not a cut argument.
static void append_argument(const wchar_t* argument)
{
    if (command_line_length > 0) {
        append_unit(L' ');
    }
    if (needs_quotes(argument)) {
        append_quoted(argument);
    } else {
        for (; *argument != 0; argument++) {
            append_unit(*argument);
        }
    }
    if (command_line_length >= command_line_capacity) {
        fatal_entry_error("Error, the program's command line is too long.");
    }
}

wchar_t* build_child_command_line()
{
    child_command_line[0] = 0;
    command_line_length = 0;
    int count = 0;
    // The array is never handed back; it lives as long as the process.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == NULL) {
        abort();
    }
    if (GetModuleFileNameW(NULL, module_path, module_path_capacity) == 0) {
        abort();
    }
    append_argument(module_path);
    // The package's fixed arguments (--arg) go before the caller's.
    append_fixed_arguments(append_argument);
    for (int i = 1; i < count; i++) {
        append_argument(arguments[i]);
    }
    return child_command_line;
}
