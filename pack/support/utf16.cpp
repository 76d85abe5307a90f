/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and builds the packer's name helpers
 * on top: a path's text as UTF-16, one-line printable forms of paths and stored texts, and a
 * simple upper-case fold. utf8_to_utf16 is the strict direction and also serves as the validity
 * test that printable_path runs on short byte runs. utf16_to_utf8 never fails, so printable_text
 * can always show a stored name. Nothing here keeps state.
 */
#include "pack/support/utf16.h"

#include <cstdint>
#include <cstdio>

namespace onefile {

std::optional<std::u16string> utf8_to_utf16(const std::string& text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = (unsigned char)text[i];
        uint32_t code;
        size_t length;
        // The lead byte fixes the length and its payload bits. Starting two-byte leads at 0xC2
        // refuses 0xC0 and 0xC1, and stopping at 0xF4 refuses leads that could only go past
        // 0x10FFFF. For C3 A9, code starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            code = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            code = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            code = lead & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (size_t k = 1; k < length; k++) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Two-byte overlongs are already refused by the lead-byte range, so only the three- and
        // four-byte forms are checked here.
        bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
            return std::nullopt;
        }
        // For U+1F600, 0xF600 remains after the subtraction, which gives 0xD800 + 0x3D = 0xD83D
        // and then 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += (char16_t)(0xD800 + (code >> 10));
            out += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            out += (char16_t)code;
        }
        i += length;
    }
    return out;
}

std::string utf16_to_utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t code = text[i];
        // A high surrogate counts only when a low one follows it. D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600, and i then skips the low half.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += (char)code;
        } else if (code < 0x800) {
            out += (char)(0xC0 | (code >> 6));
            out += (char)(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += (char)(0xE0 | (code >> 12));
            out += (char)(0x80 | ((code >> 6) & 0x3F));
            out += (char)(0x80 | (code & 0x3F));
        } else {
            out += (char)(0xF0 | (code >> 18));
            out += (char)(0x80 | ((code >> 12) & 0x3F));
            out += (char)(0x80 | ((code >> 6) & 0x3F));
            out += (char)(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::optional<std::u16string> path_to_utf16(const std::filesystem::path& path)
{
#ifdef _WIN32
    const std::wstring& wide = path.native();
    // The Windows wide units are copied one by one, so this branch always has a value;
    // printable_path dereferences it relying on that.
    return std::u16string(wide.begin(), wide.end());
#else
    return utf8_to_utf16(path.native());
#endif
}

std::string printable_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::optional<std::u16string> wide = path_to_utf16(path);
    return utf16_to_utf8(*wide);
#else
    const std::string& bytes = path.native();
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        // Take the longest valid UTF-8 sequence starting here, else one byte.
        size_t taken = 0;
        // Lengths are tried from four down, and a run is taken when utf8_to_utf16 accepts all of
        // it, so a four-byte run may hold several characters. A first byte below 0x20 is never
        // taken, and falls to the escape.
        for (size_t length = 4; length >= 1 && taken == 0; length--) {
            if (i + length <= bytes.size() && (unsigned char)bytes[i] >= 0x20 && utf8_to_utf16(bytes.substr(i, length))) {
                taken = length;
            }
        }
        if (taken == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)bytes[i]);
            out += escaped;
            i++;
        } else {
            out += bytes.substr(i, taken);
            i += taken;
        }
    }
    return out;
#endif
}

std::u16string fold_case(const std::u16string& text)
{
    std::u16string out = text;
    // Each unit is mapped on its own: 0x3B1 becomes 0x391 and 0x450 becomes 0x400. In the paired
    // ranges the odd unit drops by one (0x101 to 0x100), and in the later ranges the even one does
    // (0x13A to 0x139).
    for (char16_t& u : out) {
        if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7) || (u >= 0x3B1 && u <= 0x3CB && u != 0x3C2) ||
            (u >= 0x430 && u <= 0x44F)) {
            u = (char16_t)(u - 0x20);
        } else if (u == 0xFF) {
            u = 0x178;
        } else if (u >= 0x450 && u <= 0x45F) {
            u = (char16_t)(u - 0x50);
        } else if (((u >= 0x100 && u <= 0x137) || (u >= 0x14A && u <= 0x177) || (u >= 0x460 && u <= 0x481) ||
                    (u >= 0x48A && u <= 0x4BF) || (u >= 0x4D0 && u <= 0x52F)) &&
                   (u & 1)) {
            u = (char16_t)(u - 1);
        } else if (((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E) || (u >= 0x4C1 && u <= 0x4CE)) &&
                   !(u & 1)) {
            u = (char16_t)(u - 1);
        }
    }
    return out;
}

std::string printable_text(const std::u16string& text)
{
    std::string out;
    for (char c : utf16_to_utf8(text)) {
        // After conversion, every byte of a multibyte character is 0x80 or above and passes
        // unchanged, so only bytes below 0x20 and 0x7F are escaped.
        if ((unsigned char)c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace onefile
