/*
 * Ends the launcher with one line of text and exit status 2, or an abort. Each routine writes its
 * line through write_fatal_line, which first runs before_fatal_line and then lets
 * fatal_line_elsewhere show the line before falling back to the stream. On a thread that set a
 * hook with set_worker_failure, fatal_error, fatal_system_error and fatal_open_error instead fill
 * a thread-local fatal_ending and hand it to that hook. end_with_fatal_ending later replays such
 * an ending through the same routine on a thread without a hook, where the line is written.
 * fatal_foreign_folder_error skips both hooks and writes to standard error directly.
 */
#include "launcher/windows/base/errors.h"

#include "launcher/windows/base/strings.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

// Both stay NULL until a launcher sets them; every use checks for NULL first.
bool (*fatal_line_elsewhere)(FILE* stream, const char* format, va_list arguments);
void (*before_fatal_line)();

// "%s\n" writes what puts writes: the message and one line feed.
static void write_fatal_line(FILE* stream, const char* format, ...)
{
    if (before_fatal_line != NULL) {
        before_fatal_line();
    }
    va_list arguments;
    va_start(arguments, format);
    bool shown = false;
    // The hook gets a copy because it may consume its va_list; when it returns false, vfprintf
    // still needs the arguments untouched.
    if (fatal_line_elsewhere != NULL) {
        va_list copy;
        va_copy(copy, arguments);
        shown = fatal_line_elsewhere(stream, format, copy);
        va_end(copy);
    }
    if (!shown) {
        vfprintf(stream, format, arguments);
    }
    va_end(arguments);
}

// The unpacking pool's workers report here instead (set_worker_failure).
// One pointer a thread: thread_local is C++11, for mingw-w64 and MSVC alike.
static thread_local void (*worker_failure)(const fatal_ending& ending);

void set_worker_failure(void (*failed)(const fatal_ending& ending))
{
    // Only the calling thread's pointer changes, since worker_failure is thread_local; other
    // threads keep their own, NULL unless set.
    worker_failure = failed;
}

static void hand_to_worker_failure(fatal_ending_kind kind, const char* message, uint32_t code, const wchar_t* path)
{
    // With no hook on this thread, the caller goes on to write its own line and exit.
    if (worker_failure == NULL) {
        return;
    }
    if (before_fatal_line != NULL) {
        before_fatal_line();
    }
    // Large for a worker's stack: a thread-local one.
    static thread_local fatal_ending ending;
    // The hook gets a reference to this thread-local record, so it stays valid after this frame is
    // gone; the path copy is bounded by unpacked_path_capacity.
    ending.kind = kind;
    ending.message = message;
    ending.code = code;
    ending.path[0] = 0;
    if (path != NULL) {
        copy_wide(ending.path, path, onefile::unpacked_path_capacity);
    }
    worker_failure(ending);
    // Should the hook return anyway, the thread never falls through to write a line and exit.
    abort();  // the hook never returns
}

void end_with_fatal_ending(const fatal_ending& ending)
{
    // Each case calls a noreturn routine, so none needs a break; the abort below is reached only
    // by a kind outside the enum.
    switch (ending.kind) {
    case fatal_plain:
        fatal_error(ending.message);
    case fatal_system:
        fatal_system_error(ending.message, ending.code);
    case fatal_open:
        fatal_open_error(ending.path);
    }
    abort();
}

void fatal_error(const char* message)
{
    hand_to_worker_failure(fatal_plain, message, 0, NULL);
    write_fatal_line(stdout, "%s\n", message);
    exit(2);
}

// The system's US English text for code; without one the line still names
// the code.
static const char* system_text_of(uint32_t code)
{
    char* system_text = NULL;
    // If FormatMessageA fails, system_text stays NULL and the fallback text is used.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                   (LPSTR)&system_text, 0, NULL);
    return system_text != NULL ? system_text : "no system text for this code";
}

void fatal_system_error(const char* message, uint32_t code)
{
    hand_to_worker_failure(fatal_system, message, code, NULL);
    // The code is printed as a signed 32-bit number, so 0x80070005 shows as -2147024891.
    write_fatal_line(stderr, "%s ([Error %ld] %s)\n", message, (long)(int32_t)code, system_text_of(code));
    exit(2);
}

void fatal_working_folder_error(const wchar_t* folder)
{
    write_fatal_line(stdout, "Error, the program's working folder '%ls' (--cwd) is not a folder.\n", folder);
    exit(2);
}

void fatal_working_folder_launch_error(const wchar_t* folder, uint32_t code)
{
    write_fatal_line(stderr,
                     "Error, couldn't launch child in the program's working folder '%ls' (--cwd) ([Error %ld] %s)\n",
                     folder, (long)(int32_t)code, system_text_of(code));
    exit(2);
}

// ERROR_ELEVATION_REQUIRED: CreateProcess's answer for a program whose
// manifest asks for more rights than its caller's token has (mingw-w64's
// winerror.h does not name it).
enum : uint32_t { elevation_required_error = 740 };

void fatal_child_start_error(uint32_t code)
{
    // Only code 740 gets its own line with advice; every other code goes through
    // fatal_system_error, worker hook included.
    if (code == elevation_required_error) {
        write_fatal_line(stderr, "Error, the program needs administrator rights (error %lu): start the package as "
                                 "administrator.\n",
                         (unsigned long)code);
        exit(2);
    }
    fatal_system_error("Error, couldn't launch child", code);
}

void fatal_open_error(const wchar_t* path)
{
    hand_to_worker_failure(fatal_open, NULL, 0, path);
    write_fatal_line(stderr, "Error, failed to open '%ls' for writing.\n", path);
    exit(2);
}

void fatal_existing_directory_error(const wchar_t* path)
{
    write_fatal_line(stderr, "Error, target directory '%ls' already exists; refusing to unpack into it.\n", path);
    exit(2);
}

void fatal_template_error(const wchar_t* path_template)
{
    write_fatal_line(stderr, "Error, couldn't runtime expand spec '%ls'.\n", path_template);
    abort();
}

void fatal_foreign_folder_error(const wchar_t* path)
{
    fprintf(stderr, "Error, folder '%ls' is not a per-run folder; refusing to remove it.\n", path);
    exit(2);
}
