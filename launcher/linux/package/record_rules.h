// What each record becomes on disk, the same for one stream and for frames
// unpacked side by side: its name, judged, and its mode.
#pragma once

#include "format/record_stream.h"

#include <stddef.h>
#include <stdint.h>

// The record's name the parser holds, judged (the unsafe-name message when
// it is not taken), as UTF-8 with '/' between its folders.
void record_name_on_disk(const onefile::record_stream_parser* parser, char* name, size_t capacity);

// Section 34's byte for the record, or 0 where it has none; the program is
// always executable.
bool record_is_executable(uint64_t index);
