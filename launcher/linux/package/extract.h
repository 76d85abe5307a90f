// Unpacking: the attached data decoded with zstd's streaming decoder, the
// record stream taken apart (format/record_stream.h), every name judged
// (format/record_names.h) and every file written into the per-run folder.
#pragma once

#include "format/record_stream.h"

#include <stddef.h>
#include <stdint.h>

// Checks the attached data's header (the header message when it is not
// there) before anything is made on disk.
void check_attached_header();

// Unpacks every record. The per-run folder is made when the first file is
// (run_folder/run_folder.h); a package of no records makes none. Fatal
// errors leave what was written, as on Windows. Between records and after
// every piece written it asks interrupted() and, when that says so, stops
// and returns false.
bool extract_files(bool (*interrupted)());

// The record's name the parser holds, judged (the unsafe-name message when
// it is not taken), as UTF-8 with '/' between its folders.
void record_name_on_disk(const onefile::record_stream_parser* parser, char* name, size_t capacity);

// Section 34's byte for the record, or 0 where it has none; the program is
// always executable.
bool record_is_executable(uint64_t index);
