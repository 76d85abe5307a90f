// The stub's fatal endings: one line on standard error, "NAME: message"
// with NAME the base name the package was started by (as a Linux program
// names itself), then exit status 2. The messages keep the Windows
// launcher's words (launcher/windows/base/errors.h) without its "Error, "
// and final period; a system error adds its strerror text.
//
// What a fatal ending removes is the cleanup's to say: main sets it once
// there is something of this start's on disk that nobody else uses.
#pragma once

// First thing in main: the name the lines start with.
void set_error_name(const char* invoked_as);

// Runs once before a fatal ending exits (NULL: nothing).
void set_fatal_cleanup(void (*cleanup)());

// Runs once before a fatal line is printed (NULL: nothing): what was drawn
// on the terminal goes first.
void set_before_fatal_line(void (*before)());

// For the calling thread only: a fatal ending hands its line (without the
// name) to failed, which must not return, instead of printing it and
// exiting. The unpacking pool's workers end this way, so that the first
// failure is printed once, after every worker has stopped.
void set_worker_failure(void (*failed)(const char* text));

[[noreturn]] void fatal_error(const char* message);
// The message, then ": " and the error's text.
[[noreturn]] void fatal_system_error(const char* message, int error);
[[noreturn]] void fatal_open_error(const char* path);
// Any line, printf-like, as the others are written.
[[noreturn]] void fatal_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
