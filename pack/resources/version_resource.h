// The RT_VERSION resource (VS_VERSIONINFO): a VS_FIXEDFILEINFO with the
// numeric versions, a StringFileInfo table of texts for US English in
// Unicode (040904B0) and the matching VarFileInfo translation, which is
// what GetFileVersionInfoW/VerQueryValueW and Explorer read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace onefile {

enum : uint16_t {
    version_resource_id = 1,
    version_language = 0x0409,   // US English
    version_code_page = 1200,    // UTF-16
};

using version_number = std::array<uint16_t, 4>;

// "1", "1.2", "1.2.3" or "1.2.3.4", each part 0..65535; the missing parts
// are 0. Nothing for anything else.
std::optional<version_number> parse_version_number(const std::string& text);

// The packer's options that write version information, each with the
// StringFileInfo key it writes.
struct version_option {
    const char* option;
    const char* key;
};
inline constexpr version_option version_options[] = {
    {"--company", "CompanyName"},         {"--description", "FileDescription"},
    {"--file-version", "FileVersion"},    {"--internal-name", "InternalName"},
    {"--copyright", "LegalCopyright"},    {"--trademarks", "LegalTrademarks"},
    {"--original-filename", "OriginalFilename"}, {"--product", "ProductName"},
    {"--product-version", "ProductVersion"}, {"--comments", "Comments"},
};

struct version_info {
    std::optional<version_number> file_version;
    std::optional<version_number> product_version;
    // StringFileInfo entries in the order given: key (e.g. "CompanyName")
    // and UTF-8 value.
    std::vector<std::pair<std::string, std::string>> strings;
};

// Throws pack_error when a value is not valid UTF-8 or the block would
// exceed the format's 64 KiB.
std::vector<unsigned char> build_version_resource(const version_info& info);

} // namespace onefile
