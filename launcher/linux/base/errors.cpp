// Fatal lines on standard error, named after the package.
#include "launcher/linux/base/errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct {
    const char* name;
    void (*cleanup)();
} errors = {"onefile", nullptr};

void set_error_name(const char* invoked_as)
{
    if (invoked_as == nullptr || invoked_as[0] == 0) {
        return;
    }
    const char* slash = strrchr(invoked_as, '/');
    errors.name = slash != nullptr && slash[1] != 0 ? slash + 1 : invoked_as;
}

void set_fatal_cleanup(void (*cleanup)())
{
    errors.cleanup = cleanup;
}

[[noreturn]] static void end_fatally()
{
    void (*cleanup)() = errors.cleanup;
    errors.cleanup = nullptr;
    if (cleanup != nullptr) {
        cleanup();
    }
    exit(2);
}

void fatal_line(const char* format, ...)
{
    fflush(stdout);
    fprintf(stderr, "%s: ", errors.name);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputs("\n", stderr);
    end_fatally();
}

// The shared words without the Windows launcher's "Error, " and period.
static void print_words(const char* message)
{
    static const char prefix[] = "Error, ";
    if (strncmp(message, prefix, sizeof prefix - 1) == 0) {
        message += sizeof prefix - 1;
    }
    size_t length = strlen(message);
    if (length > 0 && message[length - 1] == '.') {
        length--;
    }
    fprintf(stderr, "%s: %.*s", errors.name, (int)length, message);
}

void fatal_error(const char* message)
{
    fflush(stdout);
    print_words(message);
    fputs("\n", stderr);
    end_fatally();
}

void fatal_system_error(const char* message, int error)
{
    fflush(stdout);
    print_words(message);
    fprintf(stderr, ": %s\n", strerror(error));
    end_fatally();
}

void fatal_open_error(const char* path)
{
    fatal_line("failed to open '%s' for writing", path);
}
