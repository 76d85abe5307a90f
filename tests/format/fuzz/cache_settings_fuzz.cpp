// libFuzzer target: resource 29 and the completion record. Whatever the
// bytes, parsing stays inside them; what parses can be walked row by row
// inside them, and every row keeps the limits the launcher's buffers need.
#include "format/cache_settings.h"
#include "format/little_endian.h"

#include <stddef.h>
#include <stdint.h>

#include "fuzz_check.h"

// Each directory row's unit count, stored by row index as the walk below reads it, so that a file
// row's directory index can be turned into that directory's path length; it is also handed to the
// parser, and its size matches the directory limit checked below.
static uint16_t directory_units[onefile::cache_directory_limit];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The digest's value plays no part in what is checked: whatever the record holds, bytes that
    // read as a completion record must have one of its two exact sizes.
    const unsigned char digest[onefile::cache_digest_size] = {0};
    uint64_t boot = 0;
    if (onefile::read_completion_record(data, size, digest, &boot)) {
        CHECK(size == onefile::completion_record_size || size == onefile::completion_record_size_v1);
    }

    onefile::cache_settings_view view;
    if (!onefile::parse_cache_settings(data, size, &view, directory_units)) {
        return 0;
    }
    const unsigned char* end = data + size;
    CHECK(view.version == 1 || view.version == 2);
    CHECK(view.template_units > 0 && view.template_units < onefile::cache_template_capacity);
    CHECK(view.program_units > 0 && view.program_units < onefile::cache_path_capacity);
    // Units are two bytes each, so a template of 5 units needs 10 bytes from its start, all before
    // the input's end.
    CHECK(view.folder_template + 2 * (size_t)view.template_units <= end);
    CHECK(view.program_name + 2 * (size_t)view.program_units <= end);
    CHECK(view.directory_count <= onefile::cache_directory_limit && view.file_count > 0);

    // Directory rows are packed one after another; each row's next pointer is where the following
    // row starts.
    const unsigned char* row = view.directories;
    for (uint32_t i = 0; i < view.directory_count; i++) {
        onefile::cache_directory_row directory = onefile::read_cache_directory_row(row);
        CHECK(directory.next <= end && directory.units < onefile::cache_path_capacity);
        directory_units[i] = (uint16_t)directory.units;
        row = directory.next;
    }
    // Exactly four bytes separate the end of the last directory row from the first file row, so
    // the directory walk ends where the parser placed the file rows.
    CHECK(row + 4 == view.files);
    row = view.files;
    for (uint32_t i = 0; i < view.file_count; i++) {
        onefile::cache_file_row file = onefile::read_cache_file_row(view, row);
        CHECK(file.next <= end);
        CHECK(file.directory < view.directory_count && file.units > 0);
        // The joined path must fit the buffer: a directory of 10 units, one unit between, and a
        // file of 5 units make 16, which must be below the capacity.
        CHECK(directory_units[file.directory] + 1u + file.units < onefile::cache_path_capacity);
        row = file.next;
    }
    // The file rows reach the input's last byte, with nothing left over.
    CHECK(row == end);
    return 0;
}
