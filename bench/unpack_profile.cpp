// Where the launcher's unpacking time goes, measured piece by piece under the
// same Windows (or Wine) as the launcher. Never shipped; bench/run.sh uses it.
//
//   unpack_profile decode PACKAGE.exe
//       the launcher's own reader over the package's resource 27, consumed
//       the way the extraction consumes it (through the record-stream
//       parser, content in 32768-byte pieces), with no disk access:
//       decoding and parsing only
//   unpack_profile extract PACKAGE.exe [clean-up|plain-delete]
//       the launcher's extract_files into a fresh folder under the temporary
//       directory: the whole disk path, directory checks included, without
//       the process start and the child
//   unpack_profile directories FILES PER_FOLDER [clean-up|plain-delete]
//       create_parent_directories for the paths of FILES files, PER_FOLDER to
//       a folder, twice: the first pass creates the folders, the second finds
//       every one remembered (the lookups alone, no system call)
//   unpack_profile com
//       CoInitialize(NULL), which the splash code calls at every start
//       (even without a picture): under Wine it sets up the desktop window
//   unpack_profile target-directory plain-first|private-first
//       the target directory's creation, once each way in a fresh process,
//       in the order given: CreateDirectoryW with the default security, and
//       create_private_directory (its first call reads the process token,
//       as the launcher's one call does)
//   unpack_profile files FILES SIZE PER_FOLDER [clean-up|plain-delete]
//       a plain loop doing the system calls of an extraction of FILES files
//       of SIZE bytes, PER_FOLDER to a folder, with no decoding; each call
//       kind is timed on its own
//   unpack_profile plain-extract PACKAGE.exe [clean-up|plain-delete]
//       the floor of an extraction: the package decoded into memory first
//       (not timed), then the same files written into a fresh folder by a
//       plain CreateDirectoryW / CreateFileW / WriteFile / CloseHandle loop
//       in the launcher's 32768-byte chunks
//   unpack_profile pairs PACKAGE.exe PAIRS
//       the launcher's extract_files and clean_up against their floors (the
//       reader alone plus the plain write loop of plain-extract; the plain
//       delete) on the same package, PAIRS times (at most 64), alternating in
//       one process; each kind's seconds pair by pair
//   unpack_profile delete-pairs FILES SIZE PER_FOLDER PAIRS
//       clean_up against the plain delete on two trees of the files mode,
//       PAIRS times, alternating in one process
//   unpack_profile walk-calls FILES
//       what each call of a delete walk costs: FILES empty files in one
//       folder, listed with FindFirstFileW and with FindFirstFileExW (basic
//       information, large fetch), their attributes read one by one, then
//       deleted with DeleteFileW, every other one through its "\\?\" path
//   unpack_profile start PROGRAM.exe
//       the floor of the launcher's start: what it must do before its child
//       runs when there is nothing to unpack (the same DLLs, CoInitialize,
//       the temporary folder's path), then PROGRAM started with this
//       program's standard handles and waited for; exits with its status
//   unpack_profile tree-pairs PROGRAM.exe PAIRS
//       PROGRAM started and waited for PAIRS times (at most 64) each way,
//       alternating in one process: plainly (CreateProcessW), and as the
//       launcher starts its child, in a process tree (process_tree/: the
//       job made, the child created suspended, put in the job, let run, and
//       the tree asked at its end whether anything of it still runs); each
//       way's seconds to the child let run (the launcher's own steps) and
//       to the child's end, pair by pair
//
// With "clean-up", the tree is then removed by the launcher's clean_up (and
// timed); with "plain-delete", by a plain FindFirstFileW / DeleteFileW /
// RemoveDirectoryW walk instead, for comparison; without either, its path is
// printed and the caller removes it. Each mode prints one JSON object of
// seconds and counts on standard output.
#include "format/record_stream.h"
#include "launcher/windows/package/extract.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/run_end.h"
#include "launcher/windows/run_folder/directories.h"
#include "launcher/windows/access/private_directory.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static double seconds_now()
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

static void fail(const char* what)
{
    fprintf(stderr, "unpack_profile: %s (error %lu)\n", what, GetLastError());
    exit(3);
}

// Resource 27 of another executable, loaded as data (not run).
static void load_attached(const wchar_t* package, const unsigned char** data, DWORD* length)
{
    HMODULE module = LoadLibraryExW(package, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == NULL) {
        fail("cannot load the package as data");
    }
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(27), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = resource != NULL ? LoadResource(module, resource) : NULL;
    if (loaded == NULL) {
        fail("no resource 27 in the package");
    }
    *data = (const unsigned char*)LockResource(loaded);
    *length = SizeofResource(module, resource);
}

static unsigned char chunk[32768];
static onefile::record_stream_parser record_stream;

// The reader over the attached bytes, consumed like the extraction consumes
// it (its decoded bytes through the record-stream parser, content in
// pieces of at most 32768 bytes, nothing copied); the seconds it took.
static double time_reader(const unsigned char* data, DWORD length, uint64_t* files_read, uint64_t* bytes_read)
{
    double start = seconds_now();
    open_attached_bytes(data, length);
    onefile::begin_record_stream(&record_stream);
    const unsigned char* input = NULL;
    size_t input_length = 0;
    uint64_t files = 0, bytes = 0;
    for (bool more = true; more;) {
        switch (onefile::next_record_step(&record_stream, &input, &input_length, 32768)) {
        case onefile::record_need_input:
            next_attached_bytes(&input, &input_length);
            break;
        case onefile::record_size_read:
            files++;
            bytes += record_stream.size;
            break;
        case onefile::record_stream_finished:
        case onefile::record_name_too_long:
            more = false;
            break;
        default:
            break;
        }
    }
    close_attached_data();
    *files_read = files;
    *bytes_read = bytes;
    return seconds_now() - start;
}

static void decode_like_extraction(const wchar_t* package)
{
    const unsigned char* data;
    DWORD length;
    load_attached(package, &data, &length);
    uint64_t files, bytes;
    double seconds = time_reader(data, length, &files, &bytes);
    printf("{\"mode\": \"decode\", \"seconds\": %.6f, \"files\": %llu, \"bytes\": %llu}\n", seconds,
           (unsigned long long)files, (unsigned long long)bytes);
}

static void fresh_target(const wchar_t* tag)
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    _snwprintf(launcher_state.target_directory, path_capacity - 1, L"%lsonefile_profile_%ls_%lu_%llu", temp, tag,
               GetCurrentProcessId(), (unsigned long long)GetTickCount64());
    // Each extraction makes its target directory as the launcher does.
    launcher_state.target_life = folder_none;
}

enum tree_end { keep_tree, clean_up_tree, plain_delete_tree };

// Depth first: the files and folders under path (a buffer of path_capacity
// units, restored on return), then path itself.
static void delete_plainly(wchar_t* path)
{
    size_t length = wcslen(path);
    WIN32_FIND_DATAW found;
    wcscpy(path + length, L"\\*");
    HANDLE search = FindFirstFileW(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) {
                continue;
            }
            _snwprintf(path + length, path_capacity - length - 1, L"\\%ls", found.cFileName);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                delete_plainly(path);
            } else {
                DeleteFileW(path);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    path[length] = 0;
    RemoveDirectoryW(path);
}

// Ends a mode's JSON object: the removal's time, or the tree's path for the
// caller to remove.
static void finish_tree(tree_end end)
{
    if (end == clean_up_tree) {
        launcher_state.target_life = folder_run_made;
        double start = seconds_now();
        clean_up();
        printf(", \"clean_up_seconds\": %.6f}\n", seconds_now() - start);
        return;
    }
    if (end == plain_delete_tree) {
        static wchar_t path[path_capacity];
        wcscpy(path, launcher_state.target_directory);
        double start = seconds_now();
        delete_plainly(path);
        printf(", \"plain_delete_seconds\": %.6f}\n", seconds_now() - start);
        return;
    }
    printf(", \"target\": \"");
    for (const wchar_t* unit = launcher_state.target_directory; *unit != 0; unit++) {
        if (*unit == L'\\' || *unit == L'"') {
            putchar('\\');
        }
        putchar(*unit < 0x80 ? (char)*unit : '?');
    }
    printf("\"}\n");
}

static void extract(const wchar_t* package, tree_end end)
{
    const unsigned char* data;
    DWORD length;
    load_attached(package, &data, &length);
    fresh_target(L"extract");
    double start = seconds_now();
    open_attached_bytes(data, length);
    mark_extraction_started();
    extract_files();
    close_attached_data();
    printf("{\"mode\": \"extract\", \"seconds\": %.6f", seconds_now() - start);
    finish_tree(end);
}

static void file_path(wchar_t* path, uint64_t i, uint64_t per_folder)
{
    _snwprintf(path, path_capacity - 1, L"%ls\\d%llu\\f%llu.bin", launcher_state.target_directory,
               (unsigned long long)(i / per_folder), (unsigned long long)i);
}

static void directories(uint64_t count, uint64_t per_folder, tree_end end)
{
    fresh_target(L"directories");
    static wchar_t path[path_capacity];
    double passes[2];
    for (int pass = 0; pass < 2; pass++) {
        double start = seconds_now();
        for (uint64_t i = 0; i < count; i++) {
            file_path(path, i, per_folder);
            create_parent_directories(path);
        }
        passes[pass] = seconds_now() - start;
    }
    printf("{\"mode\": \"directories\", \"files\": %llu, \"first_pass\": %.6f, \"second_pass\": %.6f",
           (unsigned long long)count, passes[0], passes[1]);
    finish_tree(end);
}

// The calls of one extraction, each kind timed on its own.
// Writes the tree of files into the target directory; the seconds of each
// call kind go to seconds[]: directories, create, write, close.
static void write_files_tree(uint64_t count, uint64_t size, uint64_t per_folder, double seconds[4])
{
    static wchar_t path[path_capacity];
    double directories = 0, creating = 0, writing = 0, closing = 0;
    for (uint64_t i = 0; i < count; i++) {
        file_path(path, i, per_folder);
        double t0 = seconds_now();
        create_parent_directories(path);
        double t1 = seconds_now();
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fail("CreateFileW");
        }
        double t2 = seconds_now();
        for (uint64_t left = size; left > 0;) {
            DWORD n = left > sizeof chunk ? (DWORD)sizeof chunk : (DWORD)left;
            DWORD written = 0;
            if (!WriteFile(file, chunk, n, &written, NULL)) {
                fail("WriteFile");
            }
            left -= n;
        }
        double t3 = seconds_now();
        CloseHandle(file);
        double t4 = seconds_now();
        directories += t1 - t0;
        creating += t2 - t1;
        writing += t3 - t2;
        closing += t4 - t3;
    }
    seconds[0] = directories;
    seconds[1] = creating;
    seconds[2] = writing;
    seconds[3] = closing;
}

static void files(uint64_t count, uint64_t size, uint64_t per_folder, tree_end end)
{
    fresh_target(L"files");
    double start = seconds_now(), seconds[4];
    write_files_tree(count, size, per_folder, seconds);
    printf("{\"mode\": \"files\", \"files\": %llu, \"seconds\": %.6f, \"directories\": %.6f, \"create\": %.6f, "
           "\"write\": %.6f, \"close\": %.6f",
           (unsigned long long)count, seconds_now() - start, seconds[0], seconds[1], seconds[2], seconds[3]);
    finish_tree(end);
}

// The decoded package: for each file its name (NUL-ended), its size and its
// bytes, one after the other.
static unsigned char* decoded;
static size_t decoded_length, decoded_capacity;

static void keep_decoded(const void* bytes, size_t length)
{
    if (decoded_length + length > decoded_capacity) {
        decoded_capacity = (decoded_length + length) * 2 + (1 << 20);
        decoded = (unsigned char*)realloc(decoded, decoded_capacity);
        if (decoded == NULL) {
            fail("out of memory for the decoded package");
        }
    }
    memcpy(decoded + decoded_length, bytes, length);
    decoded_length += length;
}

static void decode_into_memory(const wchar_t* package, uint64_t* files)
{
    const unsigned char* data;
    DWORD length;
    load_attached(package, &data, &length);
    open_attached_bytes(data, length);
    for (*files = 0;; (*files)++) {
        uint16_t unit;
        read_attached(&unit, 2);
        if (unit == 0) {
            break;
        }
        while (unit != 0) {
            keep_decoded(&unit, 2);
            read_attached(&unit, 2);
        }
        keep_decoded(&unit, 2);
        uint64_t remaining;
        read_attached(&remaining, 8);
        keep_decoded(&remaining, 8);
        while (remaining > 0) {
            uint32_t n = remaining > sizeof chunk ? (uint32_t)sizeof chunk : (uint32_t)remaining;
            read_attached(chunk, n);
            keep_decoded(chunk, n);
            remaining -= n;
        }
    }
    close_attached_data();
}

// The folders of a file's path that the previous file's path did not have,
// created from the top; the names come sorted, so that is every new one.
static void create_new_folders(wchar_t* path, size_t root_length, const wchar_t* previous)
{
    size_t same = 0;
    while (path[same] != 0 && path[same] == previous[same]) {
        same++;
    }
    for (size_t i = root_length + 1; path[i] != 0; i++) {
        if (path[i] == L'\\' && i >= same) {
            path[i] = 0;
            CreateDirectoryW(path, NULL);
            path[i] = L'\\';
        }
    }
}

// The decoded files written into the target directory by the plain loop;
// the seconds it took.
static double write_decoded_plainly()
{
    static wchar_t path[path_capacity], previous[path_capacity];
    size_t root_length = wcslen(launcher_state.target_directory);
    double start = seconds_now();
    CreateDirectoryW(launcher_state.target_directory, NULL);
    wcscpy(previous, launcher_state.target_directory);
    for (size_t at = 0; at < decoded_length;) {
        const wchar_t* name = (const wchar_t*)(decoded + at);
        _snwprintf(path, path_capacity - 1, L"%ls\\%ls", launcher_state.target_directory, name);
        at += (wcslen(name) + 1) * 2;
        uint64_t size;
        memcpy(&size, decoded + at, 8);
        at += 8;
        create_new_folders(path, root_length, previous);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            fail("CreateFileW");
        }
        for (uint64_t left = size; left > 0;) {
            DWORD n = left > sizeof chunk ? (DWORD)sizeof chunk : (DWORD)left;
            DWORD written = 0;
            if (!WriteFile(file, decoded + at, n, &written, NULL)) {
                fail("WriteFile");
            }
            at += n;
            left -= n;
        }
        CloseHandle(file);
        wcscpy(previous, path);
    }
    return seconds_now() - start;
}

static void plain_extract(const wchar_t* package, tree_end end)
{
    uint64_t files;
    decode_into_memory(package, &files);
    fresh_target(L"plain");
    double seconds = write_decoded_plainly();
    printf("{\"mode\": \"plain-extract\", \"seconds\": %.6f, \"files\": %llu", seconds, (unsigned long long)files);
    finish_tree(end);
}

static double time_clean_up(const wchar_t* tree)
{
    wcscpy(launcher_state.target_directory, tree);
    launcher_state.target_life = folder_run_made;
    double start = seconds_now();
    clean_up();
    return seconds_now() - start;
}

static double time_plain_delete(const wchar_t* tree)
{
    static wchar_t path[path_capacity];
    wcscpy(path, tree);
    double start = seconds_now();
    delete_plainly(path);
    return seconds_now() - start;
}

enum { pairs_capacity = 64 };

// Each pair's seconds, one list per kind of work, printed as JSON arrays.
struct pair_times {
    const char* name;
    double seconds[pairs_capacity];
};

static void print_pair_times(pair_times* kinds, int kind_count, uint64_t count)
{
    for (int kind = 0; kind < kind_count; kind++) {
        printf(", \"%s\": [", kinds[kind].name);
        for (uint64_t pair = 0; pair < count; pair++) {
            printf("%s%.6f", pair == 0 ? "" : ", ", kinds[kind].seconds[pair]);
        }
        printf("]");
    }
    printf("}\n");
}

// Deletes the two trees of a pair in the order they were written, so that
// both have the same age when they go: one with clean_up and the other with
// the plain loop, clean_up taking the first in one pair and the second in
// the next.
static void delete_pair(uint64_t pair, const wchar_t* older, const wchar_t* newer, double* ours, double* plain)
{
    if (pair % 2 == 0) {
        *ours += time_clean_up(older);
        *plain += time_plain_delete(newer);
    } else {
        *plain += time_plain_delete(older);
        *ours += time_clean_up(newer);
    }
}

// The launcher's work and its floor on the same package, pair after pair in
// one process, each pair in turn starting with the other, so that what else
// the machine does weighs on both alike: extract_files against the reader
// alone plus the plain write loop, then clean_up (on the launcher's tree)
// against the plain delete (on the plain loop's tree).
static void pairs(const wchar_t* package, uint64_t count)
{
    const unsigned char* data;
    DWORD length;
    load_attached(package, &data, &length);
    uint64_t files, bytes;
    decode_into_memory(package, &files);
    static wchar_t launcher_tree[path_capacity], plain_tree[path_capacity];
    static pair_times kinds[] = {{"extract", {}}, {"reader", {}}, {"plain_write", {}}, {"clean_up", {}},
                                 {"plain_delete", {}}};
    if (count > pairs_capacity) {
        count = pairs_capacity;
    }
    for (uint64_t pair = 0; pair < count; pair++) {
        double& extract = kinds[0].seconds[pair];
        double& reader = kinds[1].seconds[pair];
        double& write = kinds[2].seconds[pair];
        double& ours = kinds[3].seconds[pair];
        double& plain = kinds[4].seconds[pair];
        for (int turn = 0; turn < 2; turn++) {
            if ((pair + turn) % 2 == 0) {
                fresh_target(L"pair_launcher");
                double start = seconds_now();
                open_attached_bytes(data, length);
                mark_extraction_started();
                extract_files();
                close_attached_data();
                extract += seconds_now() - start;
                wcscpy(launcher_tree, launcher_state.target_directory);
            } else {
                reader += time_reader(data, length, &files, &bytes);
                fresh_target(L"pair_plain");
                write += write_decoded_plainly();
                wcscpy(plain_tree, launcher_state.target_directory);
            }
        }
        // The tree written first goes first.
        if (pair % 2 == 0) {
            delete_pair(pair, launcher_tree, plain_tree, &ours, &plain);
        } else {
            delete_pair(pair, plain_tree, launcher_tree, &ours, &plain);
        }
    }
    printf("{\"mode\": \"pairs\", \"pairs\": %llu, \"files\": %llu", (unsigned long long)count,
           (unsigned long long)files);
    print_pair_times(kinds, 5, count);
}

// clean_up against the plain delete on trees the plain loop of the files
// mode writes, pair after pair, each pair in turn starting with the other.
static void delete_pairs(uint64_t files, uint64_t size, uint64_t per_folder, uint64_t count)
{
    static wchar_t first[path_capacity], second[path_capacity];
    static pair_times kinds[] = {{"clean_up", {}}, {"plain_delete", {}}};
    double seconds[4];
    if (count > pairs_capacity) {
        count = pairs_capacity;
    }
    for (uint64_t pair = 0; pair < count; pair++) {
        fresh_target(L"pair_first");
        write_files_tree(files, size, per_folder, seconds);
        wcscpy(first, launcher_state.target_directory);
        fresh_target(L"pair_second");
        write_files_tree(files, size, per_folder, seconds);
        wcscpy(second, launcher_state.target_directory);
        delete_pair(pair, first, second, &kinds[0].seconds[pair], &kinds[1].seconds[pair]);
    }
    printf("{\"mode\": \"delete-pairs\", \"pairs\": %llu, \"files\": %llu", (unsigned long long)count,
           (unsigned long long)files);
    print_pair_times(kinds, 2, count);
}

static double time_listing(const wchar_t* pattern, bool basic)
{
    WIN32_FIND_DATAW found;
    double start = seconds_now();
    HANDLE search = basic ? FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, NULL,
                                             FIND_FIRST_EX_LARGE_FETCH)
                          : FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        fail("FindFirstFileW");
    }
    while (FindNextFileW(search, &found)) {
    }
    FindClose(search);
    return seconds_now() - start;
}

static void walk_calls(uint64_t count)
{
    fresh_target(L"calls");
    CreateDirectoryW(launcher_state.target_directory, NULL);
    static wchar_t path[path_capacity], pattern[path_capacity];
    for (uint64_t i = 0; i < count; i++) {
        _snwprintf(path, path_capacity - 1, L"%ls\\f%llu.bin", launcher_state.target_directory,
                   (unsigned long long)i);
        CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    }
    _snwprintf(pattern, path_capacity - 1, L"%ls\\*", launcher_state.target_directory);
    double standard = time_listing(pattern, false), basic = time_listing(pattern, true);
    double attributes = 0, plain = 0, prefixed = 0;
    for (uint64_t i = 0; i < count; i++) {
        _snwprintf(path, path_capacity - 1, L"%ls%ls\\f%llu.bin", i % 2 == 0 ? L"" : L"\\\\?\\",
                   launcher_state.target_directory, (unsigned long long)i);
        double t0 = seconds_now();
        GetFileAttributesW(path);
        double t1 = seconds_now();
        if (!DeleteFileW(path)) {
            fail("DeleteFileW");
        }
        double t2 = seconds_now();
        attributes += t1 - t0;
        *(i % 2 == 0 ? &plain : &prefixed) += t2 - t1;
    }
    RemoveDirectoryW(launcher_state.target_directory);
    printf("{\"mode\": \"walk-calls\", \"files\": %llu, \"list_standard\": %.6f, \"list_basic\": %.6f, "
           "\"attributes\": %.6f, \"delete_plain\": %.6f, \"delete_prefixed\": %.6f}\n",
           (unsigned long long)count, standard, basic, attributes, plain, prefixed);
}

static int start_floor(const wchar_t* program)
{
    CoInitialize(NULL);
    static wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    static wchar_t command[path_capacity];
    _snwprintf(command, path_capacity - 1, L"\"%ls\"", program);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fail("CreateProcessW");
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    return (int)status;
}

// One start of program, waited for: seconds to the child let run, and to
// its end (with the tree's end check when in_tree).
// Starts in a job that were not made or not joined, which would leave the
// tree the child alone: counted, so that the figures say what they measure.
static uint64_t starts_without_job;

static void start_and_wait(const wchar_t* program, bool in_tree, double* started, double* ended)
{
    static wchar_t command[path_capacity];
    _snwprintf(command, path_capacity - 1, L"\"%ls\"", program);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    double start = seconds_now();
    if (in_tree) {
        make_process_tree();
    }
    if (!CreateProcessW(program, command, NULL, NULL, TRUE, in_tree ? CREATE_SUSPENDED : 0, NULL, NULL, &startup,
                        &process)) {
        fail("CreateProcessW");
    }
    if (in_tree) {
        add_to_process_tree(process.hProcess);
        ResumeThread(process.hThread);
    }
    if (in_tree && process_tree_job() == NULL) {
        starts_without_job++;
    }
    *started += seconds_now() - start;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (in_tree && process_tree_runs(NULL)) {
        fail("the tree still runs after its only process ended");
    }
    *ended += seconds_now() - start;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (in_tree) {
        HANDLE job = process_tree_job();
        adopt_process_tree(NULL);
        if (job != NULL) {
            CloseHandle(job);
        }
    }
}

static void tree_pairs(const wchar_t* program, uint64_t count)
{
    static pair_times kinds[] = {{"plain_started", {}}, {"tree_started", {}}, {"plain_ended", {}},
                                 {"tree_ended", {}}};
    if (count > pairs_capacity) {
        count = pairs_capacity;
    }
    for (uint64_t pair = 0; pair < count; pair++) {
        for (int turn = 0; turn < 2; turn++) {
            bool in_tree = (pair + turn) % 2 == 0;
            start_and_wait(program, in_tree, &kinds[in_tree ? 1 : 0].seconds[pair],
                           &kinds[in_tree ? 3 : 2].seconds[pair]);
        }
    }
    printf("{\"mode\": \"tree-pairs\", \"pairs\": %llu, \"starts_without_job\": %llu", (unsigned long long)count,
           (unsigned long long)starts_without_job);
    print_pair_times(kinds, 4, count);
}

static void com()
{
    double start = seconds_now();
    CoInitialize(NULL);
    printf("{\"mode\": \"com\", \"seconds\": %.6f}\n", seconds_now() - start);
}

static void target_directory(bool private_first)
{
    double plain = 0, owner_only = 0;
    for (int step = 0; step < 2; step++) {
        bool make_private = (step == 0) == private_first;
        fresh_target(make_private ? L"private" : L"plain");
        double start = seconds_now();
        bool made = make_private ? create_private_directory(launcher_state.target_directory)
                                 : CreateDirectoryW(launcher_state.target_directory, NULL) != 0;
        double took = seconds_now() - start;
        if (!made) {
            fail("cannot make the directory");
        }
        RemoveDirectoryW(launcher_state.target_directory);
        (make_private ? owner_only : plain) = took;
    }
    printf("{\"mode\": \"target-directory\", \"plain_seconds\": %.7f, \"private_seconds\": %.7f}\n", plain,
           owner_only);
}

static uint64_t number(const wchar_t* text)
{
    return _wcstoui64(text, NULL, 10);
}

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    tree_end end = keep_tree;
    if (argc > 2 && wcscmp(argv[argc - 1], L"clean-up") == 0) {
        end = clean_up_tree;
    } else if (argc > 2 && wcscmp(argv[argc - 1], L"plain-delete") == 0) {
        end = plain_delete_tree;
    }
    int arguments = argc - 2 - (end != keep_tree ? 1 : 0);
    if (wcscmp(mode, L"decode") == 0 && argc == 3) {
        decode_like_extraction(argv[2]);
    } else if (wcscmp(mode, L"extract") == 0 && arguments == 1) {
        extract(argv[2], end);
    } else if (wcscmp(mode, L"directories") == 0 && arguments == 2) {
        directories(number(argv[2]), number(argv[3]), end);
    } else if (wcscmp(mode, L"com") == 0 && argc == 2) {
        com();
    } else if (wcscmp(mode, L"target-directory") == 0 && argc == 3 &&
               (wcscmp(argv[2], L"plain-first") == 0 || wcscmp(argv[2], L"private-first") == 0)) {
        target_directory(wcscmp(argv[2], L"private-first") == 0);
    } else if (wcscmp(mode, L"files") == 0 && arguments == 3) {
        files(number(argv[2]), number(argv[3]), number(argv[4]), end);
    } else if (wcscmp(mode, L"plain-extract") == 0 && arguments == 1) {
        plain_extract(argv[2], end);
    } else if (wcscmp(mode, L"pairs") == 0 && argc == 4) {
        pairs(argv[2], number(argv[3]));
    } else if (wcscmp(mode, L"delete-pairs") == 0 && argc == 6) {
        delete_pairs(number(argv[2]), number(argv[3]), number(argv[4]), number(argv[5]));
    } else if (wcscmp(mode, L"walk-calls") == 0 && argc == 3) {
        walk_calls(number(argv[2]));
    } else if (wcscmp(mode, L"start") == 0 && argc == 3) {
        return start_floor(argv[2]);
    } else if (wcscmp(mode, L"tree-pairs") == 0 && argc == 4) {
        tree_pairs(argv[2], number(argv[3]));
    } else {
        fprintf(stderr, "usage: unpack_profile decode PACKAGE.exe\n"
                        "       unpack_profile extract PACKAGE.exe [clean-up|plain-delete]\n"
                        "       unpack_profile directories FILES PER_FOLDER [clean-up|plain-delete]\n"
                        "       unpack_profile com\n"
                        "       unpack_profile target-directory plain-first|private-first\n"
                        "       unpack_profile files FILES SIZE PER_FOLDER [clean-up|plain-delete]\n"
                        "       unpack_profile plain-extract PACKAGE.exe [clean-up|plain-delete]\n"
                        "       unpack_profile pairs PACKAGE.exe PAIRS\n"
                        "       unpack_profile delete-pairs FILES SIZE PER_FOLDER PAIRS\n"
                        "       unpack_profile walk-calls FILES\n"
                        "       unpack_profile start PROGRAM.exe\n"
                        "       unpack_profile tree-pairs PROGRAM.exe PAIRS\n");
        return 2;
    }
    return 0;
}
