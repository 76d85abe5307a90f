// The stub's UTF-16 to UTF-8 (launcher/linux/base/text.cpp), by which every
// unpacked name, argument and variable is written: each length of sequence,
// lone surrogates kept apart, both kinds of units, and the buffer's exact
// limit, never written past.
#include "launcher/linux/base/text.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

// The text in UTF-8, or "<does not fit>"; checks that nothing past capacity
// was written.
std::string convert(const std::u16string& text, size_t capacity = 64)
{
    std::vector<char> out(capacity + 8, 'x');
    long length = utf16_to_utf8(text.data(), text.size(), false, out.data(), capacity);
    for (size_t i = capacity; i < out.size(); i++) {
        EXPECT_EQ(out[i], 'x') << "written past the buffer at " << i;
    }
    if (length < 0) {
        return "<does not fit>";
    }
    EXPECT_EQ(out[length], 0);
    return std::string(out.data(), (size_t)length);
}

TEST(LinuxText, EveryUnitHasItsUtf8)
{
    struct text_case {
        const char* name;
        std::u16string text;
        std::string utf8;
    };
    const text_case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"bin/app", "bin/app"},
        {"two bytes", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {"three bytes", u"\u20ac", "\xe2\x82\xac"},
        {"a pair: four bytes", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"the highest pair", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        // Lone surrogates: each its own 3 bytes, so two names that differ
        // only there stay two names.
        {"a high surrogate at the end", {u'a', 0xD800}, "a\xed\xa0\x80"},
        {"a lone low surrogate", {0xDC00, u'a'}, "\xed\xb0\x80" "a"},
        {"a high surrogate before another unit", {0xD83D, u'a'}, "\xed\xa0\xbd" "a"},
        {"two high surrogates, then a low one", {0xD800, 0xD83D, 0xDE00}, "\xed\xa0\x80\xf0\x9f\x98\x80"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.text), c.utf8);
    }
}

TEST(LinuxText, PackageBytesAreLittleEndianUnits)
{
    // "a", U+20AC, then U+1F600 as a pair, as a package stores them, at an
    // odd address (names sit wherever the package has them).
    const unsigned char stored[] = {0, 'a', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
    char out[16];
    ASSERT_EQ(utf16_to_utf8(stored + 1, 4, true, out, sizeof out), 8);
    EXPECT_STREQ(out, "a\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(LinuxText, TheZeroByteMustFitToo)
{
    EXPECT_EQ(convert(u"", 0), "<does not fit>");
    EXPECT_EQ(convert(u"", 1), "");
    EXPECT_EQ(convert(u"abc", 3), "<does not fit>");
    EXPECT_EQ(convert(u"abc", 4), "abc");
    // A sequence is written whole or not at all.
    EXPECT_EQ(convert(u"a\u20ac", 4), "<does not fit>");
    EXPECT_EQ(convert(u"a\u20ac", 5), "a\xe2\x82\xac");
    EXPECT_EQ(convert(u"\U0001F600", 4), "<does not fit>");
    EXPECT_EQ(convert(u"\U0001F600", 5), "\xf0\x9f\x98\x80");
}

TEST(LinuxText, DecimalsFromZeroToTheLargest)
{
    char out[21];
    EXPECT_EQ(put_decimal(out, 0), 1u);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(put_decimal(out, 4096), 4u);
    EXPECT_STREQ(out, "4096");
    EXPECT_EQ(put_decimal(out, UINT64_MAX), 20u);
    EXPECT_STREQ(out, "18446744073709551615");
}

} // namespace
