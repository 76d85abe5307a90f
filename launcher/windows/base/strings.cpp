#include "launcher/windows/base/strings.h"

#include <stdlib.h>

static uint64_t content_length(const wchar_t* buffer)
{
    uint64_t length = 0;
    while (buffer[length] != 0) {
        length++;
    }
    return length;
}

void append_wide(wchar_t* buffer, const wchar_t* source, uint64_t capacity)
{
    uint64_t end = content_length(buffer);
    for (uint64_t i = 0; source[i] != 0; i++) {
        // This unit and the NUL after it must both fit.
        if (end + 2 > capacity) {
            abort();
        }
        buffer[end++] = source[i];
    }
    buffer[end] = 0;
}

void copy_wide(wchar_t* buffer, const wchar_t* source, uint64_t capacity)
{
    buffer[0] = 0;
    append_wide(buffer, source, capacity);
}

void append_narrow(wchar_t* buffer, const char* source, uint64_t capacity)
{
    for (uint64_t i = 0; source[i] != 0; i++) {
        // Each byte is converted on its own in the start-up "C" locale, where
        // it becomes the unit of the same value.
        const char single[2] = {source[i], 0};
        wchar_t converted[2] = {0, 0};
        if (mbstowcs(converted, single, 2) != 1) {
            abort();
        }
        append_wide(buffer, converted, capacity);
    }
}
