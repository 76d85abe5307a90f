/*
 * Reads the record stream from the attached data and writes each file under
 * launcher_state.target_directory. Each record is a little-endian UTF-16 name ending in a 0 unit,
 * a u64 size, then that many content bytes copied in 32768-byte chunks through copy_buffer. The
 * target directory is made only on the first file, which moves folder life from pending to made.
 * The first file's path becomes the child executable unless one was already set. Names and sizes
 * must be read in stream order, since every read advances the same attached-data position.
 */
#include "launcher/attached_data/extract.h"

#include "launcher/attached_data/reader.h"
#include "launcher/errors.h"
#include "launcher/folder_life.h"
#include "launcher/state.h"
#include "launcher/strings.h"
#include "launcher/unpack_folder/cleanup.h"
#include "launcher/unpack_folder/directories.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>

enum {
    record_name_capacity = 1024,
    copy_chunk_size = 32768,
};

static wchar_t record_name[record_name_capacity];
static wchar_t current_file_path[path_capacity];
static unsigned char copy_buffer[copy_chunk_size];

static uint16_t read_code_unit()
{
    unsigned char bytes[2];
    read_attached(bytes, 2);
    // Low byte first: bytes 0x41, 0x00 give 0x0041.
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

static uint64_t read_size()
{
    unsigned char bytes[8];
    read_attached(bytes, 8);
    uint64_t size = 0;
    // Built from the last byte down, so bytes[0] ends as the lowest byte: 0x02, 0x01, then six
    // zeros give 0x0102.
    for (int i = 7; i >= 0; i--) {
        size = (size << 8) | bytes[i];
    }
    return size;
}

static bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

// Nothing is ever written outside the target directory: a name that is
// absolute, drive-qualified, or climbs with "." or ".." is refused.
static bool is_safe_record_name(const wchar_t* name)
{
    if (is_separator(name[0])) {
        return false;
    }
    const wchar_t* component = name;
    for (const wchar_t* unit = name;; unit++) {
        if (*unit == L':') {
            return false;
        }
        // A component ends at a separator or the 0 unit; in "a/../b" the second component has
        // length 2 and is refused. Empty components, as in "a//b", pass.
        if (*unit == 0 || is_separator(*unit)) {
            uint64_t length = (uint64_t)(unit - component);
            if ((length == 1 && component[0] == L'.') ||
                (length == 2 && component[0] == L'.' && component[1] == L'.')) {
                return false;
            }
            if (*unit == 0) {
                return true;
            }
            component = unit + 1;
        }
    }
}

// Reads the rest of a name whose first unit is already in record_name.
static void read_record_name_rest()
{
    uint64_t length = 1;
    for (;;) {
        uint16_t unit = read_code_unit();
        // Checked before storing, so at most 1023 name units plus the 0 unit fit in record_name.
        if (length >= record_name_capacity) {
            // The name and its 0 unit cannot fit; nothing is stored past
            // the buffer's end.
            abort();
        }
        record_name[length] = (wchar_t)unit;
        if (unit == 0) {
            return;
        }
        length++;
    }
}

static void write_chunk(HANDLE file, uint32_t chunk)
{
    DWORD written = 0;
    begin_disk_step();
    if (!WriteFile(file, copy_buffer, chunk, &written, NULL)) {
        fatal_system_error("Error, couldn't unpack file to target path.", GetLastError());
    }
    end_disk_step();
}

void extract_files()
{
    for (;;) {
        uint16_t first = read_code_unit();
        record_name[0] = (wchar_t)first;
        // An empty name ends the stream; no size follows it.
        if (first == 0) {
            return;
        }
        read_record_name_rest();
        if (!is_safe_record_name(record_name)) {
            fatal_error("Error, unsafe file name in attached data.");
        }

        copy_wide(current_file_path, launcher_state.target_directory, path_capacity);
        append_wide(current_file_path, L"\\", path_capacity);
        append_wide(current_file_path, record_name, path_capacity);
        // Only the first record's path is taken when nothing was set before.
        if (launcher_state.child_executable_path[0] == 0) {
            copy_wide(launcher_state.child_executable_path, current_file_path, child_path_capacity);
        }

        uint64_t remaining = read_size();

        begin_disk_step();
        // Only while still pending, so the directory is made once, before its first file.
        if (current_folder_life() == folder_run_pending) {
            if (!create_target_directory(launcher_state.target_directory)) {
                fatal_open_error(current_file_path);
            }
            move_folder_life(folder_run_made);
        }
        create_parent_directories(current_file_path);
        // CREATE_ALWAYS replaces a file of the same name already there.
        HANDLE file = CreateFileW(current_file_path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fatal_open_error(current_file_path);
        }
        track_open_file(file);
        end_disk_step();

        while (remaining > 0) {
            // 70000 bytes go as 32768, 32768 and 4464; a size of 0 skips the loop and leaves an
            // empty file.
            uint32_t chunk = remaining > copy_chunk_size ? (uint32_t)copy_chunk_size : (uint32_t)remaining;
            read_attached(copy_buffer, chunk);
            write_chunk(file, chunk);
            remaining -= chunk;
        }

        begin_disk_step();
        CloseHandle(file);
        // Clears the tracked handle once the file is closed.
        track_open_file(INVALID_HANDLE_VALUE);
        end_disk_step();
    }
}
