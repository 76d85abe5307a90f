#include "launcher/windows/package/extract.h"

#include "format/record_names.h"
#include "format/record_stream.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/system/relative_files.h"
#include "launcher/windows/run_folder/record_folders.h"
#include "launcher/windows/run_folder/run_folder.h"
#include "launcher/windows/run_folder/parent.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum {
    copy_chunk_size = 32768,
};

static wchar_t record_name[onefile::record_name_capacity];
// The name as Windows resolves it in a path, which the files are made by,
// relative to their folder's handle (launcher/windows/run_folder/record_folders.h).
static wchar_t record_path[onefile::record_name_capacity];
static size_t record_path_length;
// The full path, for messages and for the program's path.
static wchar_t current_file_path[path_capacity];
static onefile::record_stream_parser record_stream;

// A file's content is written in chunks of copy_chunk_size bytes (the last
// one shorter), each only once all of it is decoded: a damaged package
// stops the launcher with the same bytes on disk wherever the decoder's
// window happens to end. A chunk that lies whole in the decoded window is
// written from there; one split across two windows is gathered here.
static unsigned char copy_buffer[copy_chunk_size];
struct content_chunk_record {
    uint64_t left;      // content bytes of the record not yet written
    uint32_t gathered;  // bytes of the next chunk in copy_buffer
};
static content_chunk_record content_chunk;

static uint32_t next_chunk_size()
{
    return content_chunk.left < copy_chunk_size ? (uint32_t)content_chunk.left : (uint32_t)copy_chunk_size;
}

static void write_chunk(HANDLE file, const unsigned char* bytes, uint32_t chunk)
{
    content_chunk.left -= chunk;
    DWORD written = 0;
    begin_disk_step();
    if (!WriteFile(file, bytes, chunk, &written, NULL)) {
        fatal_system_error("Error, couldn't unpack file to target path.", GetLastError());
    }
    end_disk_step();
}

// The record's name is read: nothing is ever written outside the target
// directory, so a name that is absolute, drive-qualified, or climbs with
// "." or ".." stops the launcher here (record_names.h).
static void begin_record()
{
    for (size_t i = 0; i <= record_stream.name_length; i++) {
        record_name[i] = (wchar_t)record_stream.name[i];
    }
    if (onefile::judge_record_name(record_name, record_stream.name_length) != onefile::record_name_taken) {
        fatal_error("Error, unsafe file name in attached data.");
    }
    record_path_length = normalize_record_path(record_path, record_name, record_stream.name_length);
    copy_wide(current_file_path, launcher_state.target_directory, path_capacity);
    append_wide(current_file_path, L"\\", path_capacity);
    append_wide(current_file_path, record_name, path_capacity);
    if (launcher_state.child_executable_path[0] == 0) {
        copy_wide(launcher_state.child_executable_path, current_file_path, child_path_capacity);
    }
}

// The staging folder of a --cache package is made (and held) by the cache;
// the tree is filled through a handle opened on it and checked to be the
// held folder.
static bool open_staging_root()
{
    HANDLE root = open_folder_itself(launcher_state.target_directory,
                                     FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                         SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
    if (root == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (launcher_state.target_hold == NULL || !same_file(root, launcher_state.target_hold)) {
        CloseHandle(root);
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    set_record_root(root);
    return true;
}

// Its size is read too: the file is made (and the target directory first),
// relative to the handle of its folder.
static HANDLE create_record_file()
{
    begin_disk_step();
    if (current_folder_life() == folder_run_pending) {
        if (!create_run_folder()) {
            fatal_open_error(current_file_path);
        }
        move_folder_life(folder_run_made);
    } else if (record_root() == NULL && !open_staging_root()) {
        fatal_open_error(current_file_path);
    }
    HANDLE folder = folder_for_record(record_path, record_path_length);
    if (folder == NULL) {
        fatal_open_error(current_file_path);
    }
    const wchar_t* name = record_path + record_path_length;
    while (name > record_path && name[-1] != L'\\') {
        name--;
    }
    HANDLE file = create_entry_under(folder, name, (size_t)(record_path + record_path_length - name), GENERIC_WRITE,
                                     FILE_SHARE_WRITE, FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE,
                                     FILE_ATTRIBUTE_NORMAL, NULL, NULL);
    if (file == NULL) {
        fatal_open_error(current_file_path);
    }
    track_open_file(file);
    end_disk_step();
    return file;
}

static void close_record_file(HANDLE file)
{
    begin_disk_step();
    CloseHandle(file);
    track_open_file(INVALID_HANDLE_VALUE);
    end_disk_step();
}

// A piece of content, at most what the next chunk still lacks.
static void take_content(HANDLE file, const unsigned char* piece, uint32_t length)
{
    uint32_t chunk = next_chunk_size();
    if (content_chunk.gathered == 0 && length == chunk) {
        write_chunk(file, piece, chunk);
        return;
    }
    memcpy(copy_buffer + content_chunk.gathered, piece, length);
    content_chunk.gathered += length;
    if (content_chunk.gathered == chunk) {
        content_chunk.gathered = 0;
        write_chunk(file, copy_buffer, chunk);
    }
}

void extract_files()
{
    // Where the per-run folder goes is settled before the first record's
    // path (the program's) is made from it.
    begin_disk_step();
    if (current_folder_life() == folder_run_pending) {
        choose_unpack_parent();
    }
    end_disk_step();
    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = NULL;
    size_t input_length = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        // Content comes in pieces that never cross a chunk's end.
        size_t content_limit = next_chunk_size() - content_chunk.gathered;
        switch (onefile::next_record_step(&record_stream, &input, &input_length, content_limit)) {
        case onefile::record_need_input:
            next_attached_bytes(&input, &input_length);
            InterlockedExchangeAdd64(&launcher_state.unpacked_bytes, (LONG64)input_length);
            break;
        case onefile::record_name_read:
            begin_record();
            break;
        case onefile::record_size_read:
            file = create_record_file();
            content_chunk.left = record_stream.size;
            content_chunk.gathered = 0;
            break;
        case onefile::record_content_read:
            take_content(file, record_stream.content, (uint32_t)record_stream.content_length);
            break;
        case onefile::record_finished:
            close_record_file(file);
            file = INVALID_HANDLE_VALUE;
            break;
        case onefile::record_stream_finished:
            begin_disk_step();
            close_record_folders();
            end_disk_step();
            return;
        case onefile::record_name_too_long:
            // The name and its 0 unit cannot fit; nothing is stored past
            // the buffer's end.
            abort();
        }
    }
}
