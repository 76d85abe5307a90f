/*
 * Windows fatal endings: each prints one line and exits with status 2, except a path template that
 * cannot be expanded, which aborts. fatal_error writes to standard output through puts, the others
 * to standard error.
 */
#include "launcher/errors.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

void fatal_error(const char* message)
{
    puts(message);
    exit(2);
}

void fatal_system_error(const char* message, uint32_t code)
{
    char* system_text = NULL;
    // system_text stays NULL when no US English text exists for the code; the code is printed as
    // signed 32-bit, so a value above 0x7FFFFFFF shows negative.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   NULL, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                   (LPSTR)&system_text, 0, NULL);
    // Without a US English text for the code the line still names the code.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)(int32_t)code,
            system_text != NULL ? system_text : "no system text for this code");
    exit(2);
}

void fatal_open_error(const wchar_t* path)
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
    exit(2);
}

void fatal_existing_directory_error(const wchar_t* path)
{
    fprintf(stderr, "Error, target directory '%ls' already exists; refusing to unpack into it.\n", path);
    exit(2);
}

void fatal_template_error(const wchar_t* path_template)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", path_template);
    abort();
}
