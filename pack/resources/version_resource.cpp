/*
 * Serialises version information into the nested blocks of a version resource, each built
 * bottom-up as a byte vector, so children are complete before a parent copies them in and patches
 * its own length. build_version_resource assembles the string table from the UTF-8 pairs, the
 * translation entry and the fixed numeric part, then wraps them in the root block;
 * parse_version_number turns dotted text into the four 16-bit parts.
 */
#include "pack/resources/version_resource.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <cstdlib>

namespace onefile {

namespace {

const uint32_t fixed_signature = 0xFEEF04BD;
const uint32_t fixed_structure_version = 0x00010000;
const uint32_t file_flags_mask = 0x3F;
const uint32_t os_nt_windows32 = 0x00040004;
const uint32_t file_type_application = 1;

enum node_type : uint16_t { binary_value = 0, text_value = 1 };

// One block of the version tree: header, key, value, children, each part
// 32-bit aligned relative to the block's start (blocks start aligned).
std::vector<unsigned char> block(const std::u16string& key, uint16_t value_length, node_type type,
                                 const std::vector<unsigned char>& value,
                                 const std::vector<std::vector<unsigned char>>& children)
{
    // The length is written as 0 and patched once the whole block, children included, is known;
    // the key is closed by a 0 unit before padding.
    byte_builder out;
    out.u16(0);  // length, patched below
    out.u16(value_length);
    out.u16(type);
    out.utf16(key);
    out.u16(0);
    out.pad_to(4);
    out.append(value.data(), value.size());
    for (const std::vector<unsigned char>& child : children) {
        out.pad_to(4);
        out.append(child.data(), child.size());
    }
    // The length field is 16 bits; since each parent contains its children, the check at the root
    // also covers the whole resource.
    if (out.size() > 0xFFFF) {
        throw pack_error("the version information exceeds 64 KiB");
    }
    out.patch_u16(0, (uint16_t)out.size());
    return out.bytes;
}

std::u16string utf16_value(const std::string& key, const std::string& text)
{
    // The key is only for the message, so the user learns which entry carried bad UTF-8.
    std::optional<std::u16string> converted = utf8_to_utf16(text);
    if (!converted) {
        throw pack_error("the version information's " + key + " is not valid UTF-8");
    }
    return *converted;
}

std::vector<unsigned char> fixed_file_info(const version_number& file, const version_number& product)
{
    byte_builder out;
    out.u32(fixed_signature);
    out.u32(fixed_structure_version);
    out.u32(((uint32_t)file[0] << 16) | file[1]);
    out.u32(((uint32_t)file[2] << 16) | file[3]);
    out.u32(((uint32_t)product[0] << 16) | product[1]);
    out.u32(((uint32_t)product[2] << 16) | product[3]);
    out.u32(file_flags_mask);
    out.u32(0);  // flags: a release build
    out.u32(os_nt_windows32);
    out.u32(file_type_application);
    out.u32(0);  // subtype
    out.u32(0);  // date, high: none, for reproducible output
    out.u32(0);  // date, low
    return out.bytes;
}

} // namespace

std::optional<version_number> parse_version_number(const std::string& text)
{
    // Parts are read between dots; a fifth part, or a part that is empty, over five characters or
    // not all digits, gives nothing, so "1..2", "1." and "+1" are refused.
    version_number number = {0, 0, 0, 0};
    size_t part = 0;
    size_t at = 0;
    while (true) {
        size_t end = text.find('.', at);
        std::string digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part >= 4 || digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        // Five digits at most keeps strtoul within range; 99999 still passes that and is refused
        // here as above 65535.
        unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
        if (value > 0xFFFF) {
            return std::nullopt;
        }
        number[part++] = (uint16_t)value;
        if (end == std::string::npos) {
            return number;
        }
        at = end + 1;
    }
}

std::vector<unsigned char> build_version_resource(const version_info& info)
{
    version_number file = info.file_version.value_or(version_number{0, 0, 0, 0});
    version_number product = info.product_version.value_or(file);

    std::vector<std::vector<unsigned char>> strings;
    for (const auto& entry : info.strings) {
        std::u16string value = utf16_value(entry.first, entry.second);
        byte_builder text;
        text.utf16(value);
        text.u16(0);
        // A text value's length counts UTF-16 units, its 0 included.
        strings.push_back(block(*utf8_to_utf16(entry.first), (uint16_t)(value.size() + 1), text_value, text.bytes, {}));
    }
    // The table key names the same language and code page the Translation value below writes.
    std::vector<unsigned char> table = block(u"040904B0", 0, text_value, {}, strings);
    std::vector<unsigned char> string_file_info = block(u"StringFileInfo", 0, text_value, {}, {table});

    byte_builder translation;
    translation.u16(version_language);
    translation.u16(version_code_page);
    // Four bytes of binary value: language, then code page.
    std::vector<unsigned char> var = block(u"Translation", 4, binary_value, translation.bytes, {});
    std::vector<unsigned char> var_file_info = block(u"VarFileInfo", 0, text_value, {}, {var});

    std::vector<unsigned char> fixed = fixed_file_info(file, product);
    return block(u"VS_VERSION_INFO", (uint16_t)fixed.size(), binary_value, fixed, {string_file_info, var_file_info});
}

} // namespace onefile
