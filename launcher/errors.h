// The launcher's fatal endings: one line of text, then exit status 2, or an
// abort. None of them runs the clean-up of the target directory.
#pragma once

#include <stdint.h>
#include <wchar.h>

[[noreturn]] void fatal_error(const char* message);
[[noreturn]] void fatal_system_error(const char* message, uint32_t code);
[[noreturn]] void fatal_open_error(const wchar_t* path);
[[noreturn]] void fatal_existing_directory_error(const wchar_t* path);
[[noreturn]] void fatal_template_error(const wchar_t* path_template);
