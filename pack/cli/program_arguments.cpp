/*
 * Returns the arguments after the program name as UTF-8 strings and reports whether stderr is a
 * terminal, choosing the Windows or POSIX calls at compile time.
 */
#include "pack/cli/program_arguments.h"

#include "pack/support/utf16.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

namespace onefile {

std::vector<std::string> program_arguments(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> out;
    int count = 0;
    // The parsed command line starts with the program name, hence i = 1. If the call fails it
    // returns null, and the loop then yields an empty list.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; i++) {
        std::wstring text(wide[i]);
        // wchar_t is 16 bits on Windows, so the units, including surrogate pairs, copy straight
        // into the u16string.
        out.push_back(utf16_to_utf8(std::u16string(text.begin(), text.end())));
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

bool standard_error_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

} // namespace onefile
