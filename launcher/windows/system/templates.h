// Path templates: wide strings in which tokens in braces ("{TEMP}", "{PID}",
// "{TIME}", ...) stand for values of the machine, the user or the moment.
#pragma once

#include <stdint.h>
#include <wchar.h>

// Replaces the content of output with the expansion of path_template.
// False when literal text does not fit or a token is unknown or cannot be
// resolved; a token whose text does not fit aborts.
bool expand_path_template(wchar_t* output, const wchar_t* path_template, uint64_t capacity);

// Appends the shell folder with the given CSIDL to output's content.
bool append_folder_path(wchar_t* output, int folder, uint64_t capacity);
