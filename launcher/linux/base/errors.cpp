// Fatal lines: fixed messages on standard output, those with a path or an
// error number on standard error, each ended by one "\n"; exit status 2.
#include "launcher/linux/base/errors.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void fatal_error(const char* message)
{
    fputs(message, stdout);
    fputs("\n", stdout);
    exit(2);
}

void fatal_system_error(const char* message, int error)
{
    fprintf(stderr, "%s ([Error %d] %s)\n", message, error, strerror(error));
    exit(2);
}

void fatal_open_error(const char* path)
{
    fprintf(stderr, "Error, failed to open '%s' for writing.\n", path);
    exit(2);
}
