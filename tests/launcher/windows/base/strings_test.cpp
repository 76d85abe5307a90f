// Bounded wide strings: exact fit succeeds, one unit more aborts.
#include "launcher/windows/base/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BoundedStrings, AppendFitsExactlyAndAbortsOneUnitBeyond)
{
    wchar_t buffer[4] = L"ab";
    append_wide(buffer, L"c", 4);
    EXPECT_EQ(std::wstring(buffer), L"abc");

    wchar_t other[4] = L"ab";
    // "ab" plus "cd" and the terminator need five units, one beyond the capacity of 4, so the call
    // must abort.
    EXPECT_DEATH(append_wide(other, L"cd", 4), "");
}

TEST(BoundedStrings, EmptyAppendToFullBufferChangesNothing)
{
    wchar_t buffer[4] = L"abc";
    append_wide(buffer, L"", 4);
    EXPECT_EQ(std::wstring(buffer), L"abc");
}

TEST(BoundedStrings, CopyOfCapacityMinusOneFitsCapacityAborts)
{
    std::wstring fits(4095, L'x');
    static wchar_t path[4096];
    path[0] = 0;
    append_wide(path, L"old", 4096);
    // The copy replaces the earlier "old" rather than adding to it, and its 4095 units plus the
    // terminator fill all 4096.
    copy_wide(path, fits.c_str(), 4096);
    EXPECT_EQ(std::wstring(path), fits);

    std::wstring too_long(4096, L'x');
    EXPECT_DEATH(copy_wide(path, too_long.c_str(), 4096), "");
}

TEST(BoundedStrings, NarrowDigitsConvertUnitForUnit)
{
    wchar_t buffer[4] = L"";
    append_narrow(buffer, "123", 4);
    EXPECT_EQ(std::wstring(buffer), L"123");

    wchar_t small[4] = L"";
    // Four digits plus the terminator need five units against a capacity of 4.
    EXPECT_DEATH(append_narrow(small, "1234", 4), "");
}

}  // namespace
