// Bounded wide-string operations. Every text buffer of the launcher is a
// fixed array whose capacity counts the terminating NUL; text that does not
// fit ends the process through abort, so callers never check anything.
#pragma once

#include <stdint.h>
#include <wchar.h>

void append_wide(wchar_t* buffer, const wchar_t* source, uint64_t capacity);
void copy_wide(wchar_t* buffer, const wchar_t* source, uint64_t capacity);
void append_narrow(wchar_t* buffer, const char* source, uint64_t capacity);
