#include "launcher/windows/base/errors.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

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

void fatal_error(const char* message)
{
    write_fatal_line(stdout, "%s\n", message);
    exit(2);
}

// The system's US English text for code; without one the line still names
// the code.
static const char* system_text_of(uint32_t code)
{
    char* system_text = NULL;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                   (LPSTR)&system_text, 0, NULL);
    return system_text != NULL ? system_text : "no system text for this code";
}

void fatal_system_error(const char* message, uint32_t code)
{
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
