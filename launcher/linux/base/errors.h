// The stub's fatal endings: one line, then exit status 2, as the Windows
// launcher's (launcher/windows/base/errors.h). None of them removes what is on disk.
#pragma once

[[noreturn]] void fatal_error(const char* message);
// The message, the error number and its text on standard error.
[[noreturn]] void fatal_system_error(const char* message, int error);
[[noreturn]] void fatal_open_error(const char* path);
