// The one rule on record names, for every code unit type it is used with.
#include "format/record_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A name and the verdict it must get.
struct name_case {
    const char16_t* name;
    onefile::record_name_verdict verdict;
};

// Dots inside a name and doubled separators are taken; only a whole "." or ".." component is
// refused. A colon after a letter at the start makes the name drive-qualified, while a colon
// anywhere else, even after a digit, is its own verdict.
const name_case cases[] = {
    {u"app.exe", onefile::record_name_taken},
    {u"sub\\dir/file.txt", onefile::record_name_taken},
    {u"..name", onefile::record_name_taken},
    {u"name..", onefile::record_name_taken},
    {u"a\\...\\b", onefile::record_name_taken},
    {u"a\\\\b", onefile::record_name_taken},
    {u"", onefile::record_name_empty},
    {u"\\app.exe", onefile::record_name_absolute},
    {u"/app.exe", onefile::record_name_absolute},
    {u"C:app.exe", onefile::record_name_drive_qualified},
    {u"z:\\app.exe", onefile::record_name_drive_qualified},
    {u"1:app.exe", onefile::record_name_has_colon},
    {u"app.exe:stream", onefile::record_name_has_colon},
    {u".", onefile::record_name_has_dot_component},
    {u"..", onefile::record_name_has_dot_component},
    {u"a\\..\\..\\b", onefile::record_name_has_dot_component},
    {u"a/./b", onefile::record_name_has_dot_component},
    {u"a\\..", onefile::record_name_has_dot_component},
    {u"./a", onefile::record_name_has_dot_component},
};

// The same names, judged as char16_t and as wchar_t, must get the same verdict.
TEST(RecordNames, VerdictsForEachUnitType)
{
    for (const name_case& c : cases) {
        std::u16string name = c.name;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(onefile::judge_record_name(name.data(), name.size()), c.verdict);
        // Widened unit by unit, which keeps the values of these test names.
        std::wstring wide(name.begin(), name.end());
        EXPECT_EQ(onefile::judge_record_name(wide.data(), wide.size()), c.verdict);
    }
}

TEST(RecordNames, LengthUpToTheNameBuffer)
{
    // Exactly longest_record_name units is taken; one unit more is too long for the launcher's
    // buffer.
    std::u16string longest(onefile::longest_record_name, u'a');
    EXPECT_EQ(onefile::judge_record_name(longest.data(), longest.size()), onefile::record_name_taken);
    longest += u'a';
    EXPECT_EQ(onefile::judge_record_name(longest.data(), longest.size()),
              onefile::record_name_too_long_for_launcher);
}

} // namespace
