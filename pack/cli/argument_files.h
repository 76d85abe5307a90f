// Arguments read from a file: a whole argument @FILE stands for FILE's
// lines, one argument each, so that a long or generated list of --arg,
// --env and --add need not fit a shell's (or Windows's 32,767-unit)
// command line.
#pragma once

#include <string>
#include <vector>

namespace onefile {

// The arguments with each @FILE (before a "--") replaced by FILE's lines:
// UTF-8, an initial byte-order mark dropped, lines ended by LF or CRLF,
// empty lines skipped, each line taken as it is (spaces, quotes and an
// initial @ included: no nesting). A file that cannot be read is a
// pack_error naming it.
std::vector<std::string> expand_argument_files(const std::vector<std::string>& args);

// FILE's lines as above, from its content.
std::vector<std::string> argument_file_lines(const std::string& content);

} // namespace onefile
