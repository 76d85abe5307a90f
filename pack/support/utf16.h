// Conversions between the file system's names (UTF-8 bytes on POSIX, wide
// strings on Windows) and the UTF-16 names stored in a package.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace onefile {

// Strict UTF-8 to UTF-16: nothing for invalid or overlong sequences and
// for encoded surrogates.
std::optional<std::u16string> utf8_to_utf16(const std::string& text);

// UTF-16 to UTF-8 for messages; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::u16string& text);

// A path's text as UTF-16, nothing when it is not convertible.
std::optional<std::u16string> path_to_utf16(const std::filesystem::path& path);

// The path's text for one-line messages: bytes that are not UTF-8, and
// control characters, shown as \xNN.
std::string printable_path(const std::filesystem::path& path);

// A stored text for one line of output (a packed file's name, an entry
// setting): control characters, which a crafted package could use to
// rewrite the terminal, shown as \xNN.
std::string printable_text(const std::u16string& text);

// Windows' case-insensitive view of a name, as far as names clash on NTFS:
// upper case for the letters of the Latin, Greek and Cyrillic alphabets.
std::u16string fold_case(const std::u16string& text);

} // namespace onefile
