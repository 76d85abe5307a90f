// The names of the per-run folder and the feedback file: made, read back,
// agreeing with the templates the launcher expands, and nothing else taken.
#include "format/run_names.h"
#include "launcher/common/path_tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The template with its tokens replaced, as the launcher expands it.
std::u16string expand(std::string text, uint32_t pid, uint64_t time)
{
    // Only the first occurrence of a token is replaced. A token missing from the text leaves it as
    // it was.
    auto replace = [&](const std::string& token, const std::string& value) {
        size_t at = text.find(token);
        if (at != std::string::npos) {
            text.replace(at, token.size(), value);
        }
    };
    replace("{PID}", std::to_string(pid));
    replace("{TIME}", std::to_string(time));
    // Each char becomes one unit, which holds for an ASCII template and decimal digits.
    return std::u16string(text.begin(), text.end());
}

TEST(RunNames, MadeNamesMatchTheTemplatesAndParseBack)
{
    // The cases cover the smallest values, the largest process id (10 digits) and a 19-digit time.
    const struct {
        uint32_t pid;
        uint64_t time;
    } cases[] = {{0, 0}, {4, 133500000000000000ull}, {4294967295u, 9999999999999999999ull}, {1234, 1}};
    for (const auto& c : cases) {
        char16_t name[onefile::longest_run_name + 1];
        size_t length = onefile::make_run_folder_name(name, c.pid, c.time);
        EXPECT_EQ(std::u16string(name), expand(ONEFILE_RUN_FOLDER_TEMPLATE, c.pid, c.time));
        // Both are preset to 99, so a parse that writes nothing cannot pass with zeros.
        uint32_t pid = 99;
        uint64_t time = 99;
        EXPECT_EQ(onefile::parse_run_name(name, length, &pid, &time), onefile::run_folder_name);
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(time, c.time);

        // The same names are made in a wchar_t buffer here, while the folder name used char16_t.
        wchar_t feedback[onefile::longest_run_name + 1];
        length = onefile::make_feedback_file_name(feedback, c.pid);
        std::u16string expected = expand(ONEFILE_FEEDBACK_FILE_TEMPLATE, c.pid, 0);
        EXPECT_EQ(std::wstring(feedback), std::wstring(expected.begin(), expected.end()));
        pid = 99;
        EXPECT_EQ(onefile::parse_run_name(feedback, length, &pid, &time), onefile::feedback_file_name);
        EXPECT_EQ(pid, c.pid);
    }
}

TEST(RunNames, OtherNamesAreNotTaken)
{
    // Each name differs from a valid one in one way: a missing or extra part, the case or prefix
    // of "onefile", a sign, a process id over 4294967295, too many digits, or a wrong suffix.
    const char16_t* const others[] = {
        u"onefile_",
        u"onefile_1",
        u"onefile_1_",
        u"onefile__5",
        u"onefile_1_2x",
        u"onefile_1_2_3",
        u"Onefile_1_2",
        u"xonefile_1_2",
        u"onefile_-1_2",
        u"onefile_4294967296_2",               // more than a process id
        u"onefile_12345678901_2",              // 11 digits
        u"onefile_1_12345678901234567890",     // 20 digits
        u"onefile_1_splash_feedback.tmpx",
        u"onefile_1_splash_feedback.TMP",
        u"onefile__splash_feedback.tmp",
        u"onefile_1_2_splash_feedback.tmp",
    };
    for (const char16_t* other : others) {
        std::u16string name = other;
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        uint32_t pid = 0;
        uint64_t time = 0;
        // Only the result is checked; pid and time may hold anything afterwards.
        EXPECT_EQ(onefile::parse_run_name(name.data(), name.size(), &pid, &time), onefile::not_a_run_name);
    }
}

} // namespace
