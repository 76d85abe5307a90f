// Unpacking: the attached data decoded, the record stream taken apart
// (format/record_stream.h), every name judged (format/record_names.h) and
// every file written into the per-run folder. A package with a frame index
// is unpacked side by side (parallel_extract.h), one without in one stream
// with zstd's streaming decoder.
#pragma once

// Checks the attached data's header (the header message when it is not
// there) before anything is made on disk.
void check_attached_header();

// Unpacks every record. The per-run folder is made when the first file is
// (run_folder/run_folder.h), or before the workers start; a package of no
// records makes none. Fatal
// errors leave what was written, as on Windows. Between records and after
// every piece written it asks interrupted() and, when that says so, stops
// and returns false.
bool extract_files(bool (*interrupted)());

