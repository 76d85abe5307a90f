// The unpacking line both launchers show: its exact words for the sizes
// that matter (small, unknown total, past the total, the largest sizes),
// in both unit types.
#include "launcher/common/progress_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string line(uint64_t done, uint64_t total)
{
    char text[onefile::progress_text_capacity];
    size_t length = onefile::progress_text(text, done, total);
    EXPECT_EQ(length, std::string(text).size());
    return text;
}

TEST(ProgressText, SaysHowFarTheUnpackingIs)
{
    const uint64_t mb = 1000000;
    struct figure {
        uint64_t done;
        uint64_t total;
        const char* expected;
    } cases[] = {
        {180 * mb, 400 * mb, "Unpacking: 45% (180 of 400 MB)"},
        {0, 400 * mb, "Unpacking: 0% (0 of 400 MB)"},
        {400 * mb, 400 * mb, "Unpacking: 100% (400 of 400 MB)"},
        {399999999, 400 * mb, "Unpacking: 99% (399 of 400 MB)"},
        // Counted bytes may run ahead of a total that leaves something out:
        // never more than all of it.
        {500 * mb, 400 * mb, "Unpacking: 100% (400 of 400 MB)"},
        {5, 10, "Unpacking: 50% (0 of 0 MB)"},
        // Unknown total: only what is done.
        {180 * mb, 0, "Unpacking: 180 MB"},
        {0, 0, "Unpacking: 0 MB"},
        // The largest sizes neither overflow nor outgrow the buffer.
        {UINT64_MAX / 2, UINT64_MAX, "Unpacking: 49% (9223372036854 of 18446744073709 MB)"},
        {UINT64_MAX, UINT64_MAX, "Unpacking: 100% (18446744073709 of 18446744073709 MB)"},
        {UINT64_MAX, 0, "Unpacking: 18446744073709 MB"},
    };
    for (const figure& c : cases) {
        EXPECT_EQ(line(c.done, c.total), c.expected) << c.done << " of " << c.total;
    }
}

TEST(ProgressText, WideUnitsCarryTheSameText)
{
    wchar_t text[onefile::progress_text_capacity];
    onefile::progress_text(text, 180000000, 400000000);
    EXPECT_EQ(std::wstring(text), L"Unpacking: 45% (180 of 400 MB)");
}

} // namespace
