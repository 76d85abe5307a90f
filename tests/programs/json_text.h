// A wide string as a JSON string literal (ASCII kept, everything else as
// \uXXXX units), for the reports the test programs write.
#pragma once

#include <stdio.h>
#include <string>

inline std::string json_text(const wchar_t* text)
{
    std::string out = "\"";
    for (; *text != 0; text++) {
        unsigned unit = (unsigned)*text;
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += (char)unit;
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += (char)unit;
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", unit);
            out += escaped;
        }
    }
    return out + "\"";
}
