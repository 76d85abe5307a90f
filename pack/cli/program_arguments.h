// The command-line arguments as UTF-8 strings: on Windows taken from the
// wide command line (main's narrow argv would lose characters outside the
// ANSI code page), elsewhere as they come.
#pragma once

#include <string>
#include <vector>

namespace onefile {

std::vector<std::string> program_arguments(int argc, char** argv);

// Whether standard error is a terminal (for the live progress line).
bool standard_error_is_terminal();

} // namespace onefile
