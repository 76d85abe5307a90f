// Fatal lines on standard error, named after the package.
#include "launcher/linux/base/errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct {
    const char* name;
    void (*cleanup)();
    void (*before_line)();
} errors = {"onefile", nullptr, nullptr};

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

void set_before_fatal_line(void (*before)())
{
    errors.before_line = before;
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

// A worker thread's failure is not printed where it happens: the pool
// that runs it stops the others first (set_worker_failure).
static __thread void (*worker_failure)(const char* text);

void set_worker_failure(void (*failed)(const char* text))
{
    worker_failure = failed;
}

[[noreturn]] static void finish(const char* text)
{
    if (worker_failure != nullptr) {
        worker_failure(text);
        abort();  // the hook never returns
    }
    void (*before)() = errors.before_line;
    errors.before_line = nullptr;
    if (before != nullptr) {
        before();
    }
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", errors.name, text);
    end_fatally();
}

enum { line_capacity = 16384 };

void fatal_line(const char* format, ...)
{
    char text[line_capacity];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    finish(text);
}

// The shared words without the Windows launcher's "Error, " and period,
// then the tail (a system error's text, or nothing).
[[noreturn]] static void finish_words(const char* message, const char* tail)
{
    static const char prefix[] = "Error, ";
    if (strncmp(message, prefix, sizeof prefix - 1) == 0) {
        message += sizeof prefix - 1;
    }
    size_t length = strlen(message);
    if (length > 0 && message[length - 1] == '.') {
        length--;
    }
    char text[line_capacity];
    snprintf(text, sizeof text, "%.*s%s", (int)length, message, tail);
    finish(text);
}

void fatal_error(const char* message)
{
    finish_words(message, "");
}

void fatal_system_error(const char* message, int error)
{
    char tail[512];
    snprintf(tail, sizeof tail, ": %s", strerror(error));
    finish_words(message, tail);
}

void fatal_open_error(const char* path)
{
    fatal_line("failed to open '%s' for writing", path);
}
