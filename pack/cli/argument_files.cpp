// @FILE arguments (argument_files.h).
#include "pack/cli/argument_files.h"

#include "pack/support/errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace onefile {

std::vector<std::string> argument_file_lines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t at = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> expand_argument_files(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    bool options_ended = false;
    for (const std::string& word : args) {
        if (options_ended || word.size() < 2 || word[0] != '@') {
            options_ended = options_ended || word == "--";
            out.push_back(word);
            continue;
        }
        std::filesystem::path path = std::filesystem::u8path(word.substr(1));
        errno = 0;
        std::ifstream file(path, std::ios::binary);
        std::string content;
        if (file) {
            content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (!file.is_open() || file.bad()) {
            int cause = errno;
            std::error_code error;
            std::string why = std::filesystem::is_directory(path, error) ? "it is a folder"
                              : cause != 0                                 ? std::strerror(cause)
                                                                           : "it cannot be read";
            throw pack_error("cannot read the argument file " + quoted(path) + ": " + why);
        }
        for (const std::string& line : argument_file_lines(content)) {
            out.push_back(line);
        }
    }
    return out;
}

} // namespace onefile
