// The packer reports every refusal as one exception carrying one line of
// text; the command-line front ends print it and pick the exit status.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace onefile {

// Bad input: a file, a name, a stub or an option value the packer refuses.
class pack_error : public std::runtime_error {
public:
    explicit pack_error(const std::string& message) : std::runtime_error(message) {}
};

// Wrong usage (exit status 2), as opposed to bad input: mostly found while
// the options are parsed, but a packing run also throws it for an option
// value it reads only once the run has come that far.
struct usage_error {
    std::string message;
};

// The executable would reach the 4 GiB the format's 32-bit sizes and
// addresses allow: the packer restates it in terms of the package.
class image_size_error : public pack_error {
public:
    explicit image_size_error(const std::string& message) : pack_error(message) {}
};

// The user's text for a path, quoted, for messages.
std::string quoted(const std::filesystem::path& path);

} // namespace onefile
