/*
 * Turns a parsed record into its on-disk form: its judged name, converted from UTF-16 to UTF-8
 * with '/' separators, and whether its mode marks it executable.
 */
#include "launcher/linux/package/record_rules.h"

#include "format/linux_package.h"
#include "format/record_names.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/base/text.h"

#include <stdlib.h>

void record_name_on_disk(const onefile::record_stream_parser* parser, char* name, size_t capacity)
{
    if (onefile::judge_record_name(parser->name, parser->name_length) != onefile::record_name_taken) {
        fatal_error("Error, unsafe file name in attached data.");
    }
    if (utf16_to_utf8(parser->name, parser->name_length, false, name, capacity) < 0) {
        abort();
    }
    // Each backslash becomes '/', so a\b.txt is written as a/b.txt.
    for (char* at = name; *at != 0; at++) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}

bool record_is_executable(uint64_t index)
{
    if (index == 0) {
        return true;
    }
    // An index at or past file_mode_count has no mode byte, so it is not executable.
    return index < launcher.file_mode_count && (launcher.file_modes[index] & onefile::file_mode_executable) != 0;
}
