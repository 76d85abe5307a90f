// The fixed arguments against what each system takes: the Windows command
// line counted as the launcher quotes it, with the folders at their worst;
// a Linux argument and the whole start.
#include "pack/package/entry_limits.h"

#include "pack/support/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

onefile::entry_request arguments(const std::vector<std::string>& texts)
{
    onefile::entry_request entry;
    for (const std::string& text : texts) {
        onefile::add_entry_argument(entry, text);
    }
    return entry;
}

// The line's length with its null, as the refusal names it, or 0 when it
// passes.
uint64_t refused_windows_length(const onefile::entry_request& entry, const std::u16string& name = u"a.exe")
{
    try {
        onefile::check_windows_command_line(entry, name);
        return 0;
    } catch (const onefile::pack_error& error) {
        std::string text = error.what();
        size_t at = text.find("up to ") + 6;
        return std::stoull(text.substr(at));
    }
}

TEST(EntryLimits, CountsTheWindowsCommandLineAsTheLauncherQuotesIt)
{
    // The package's path: 260 units of folder, '\', "a.exe", in quotes:
    // 268; then per argument a space and the argument as quoted.
    const uint64_t own = 2 + 260 + 1 + 5;
    const uint64_t room = 32767 - 1 - own;  // units left for " arg" pieces
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        uint64_t line;  // without the null
    };
    const Case cases[] = {
        {"fills the line exactly", {std::string(room - 1, 'x')}, own + room},
        {"one unit more", {std::string(room, 'x')}, own + room + 1},
        {"an empty argument is two quotes", {std::string(room - 3, 'x'), ""}, own + room + 1},
        {"a space quotes it", {std::string(room - 3, 'x') + " "}, own + room + 1},
        {"a quote is escaped", {std::string(room - 4, 'x') + "\""}, own + room + 1},
        {"backslashes before a quote double", {std::string(room - 8, 'x') + "\\\\\""}, own + room + 1},
        {"backslashes elsewhere stay", {std::string(room - 3, 'x') + "\\\\"}, own + room},
        {"a folder is 260 units, quoted", {std::string(room - 1 - 260 - 2, 'x') + "{app_dir}"}, own + room},
        {"and one more", {std::string(room - 260 - 2, 'x') + "{EXE_DIR}"}, own + room + 1},
    };
    for (const Case& c : cases) {
        uint64_t refused = refused_windows_length(arguments(c.texts));
        EXPECT_EQ(refused, c.line + 1 > 32767 ? c.line + 1 : 0) << c.what;
    }
    // No fixed argument: nothing to refuse, whatever the name.
    EXPECT_EQ(refused_windows_length(arguments({}), std::u16string(40000, u'n')), 0u);
    EXPECT_EQ(refused_windows_length(arguments({"x"}), std::u16string(32767 - 265, u'n')), 32767u + 1);
}

TEST(EntryLimits, RefusesALinuxArgumentPastMaxArgStrlenAndAStartPastTheBudget)
{
    // 32 folders of 4096 bytes are 131072 with no room for the null.
    std::string tokens;
    for (int i = 0; i < 31; i++) {
        tokens += "{APP_DIR}";
    }
    EXPECT_NO_THROW(onefile::check_linux_arguments(arguments({tokens + std::string(4095, 'x')})));
    EXPECT_THROW(onefile::check_linux_arguments(arguments({tokens + std::string(4096, 'x')})), onefile::pack_error);
    // Two-byte characters count as bytes: 32000 of them are 64000.
    std::string wide;
    for (int i = 0; i < 32000; i++) {
        wide += "\xc3\xa9";
    }
    std::vector<std::string> many(24, wide);
    EXPECT_NO_THROW(onefile::check_linux_arguments(arguments(many)));
    many.push_back(wide);
    EXPECT_THROW(onefile::check_linux_arguments(arguments(many)), onefile::pack_error);
    // Variables count too, a caller's variable as nothing.
    onefile::entry_request entry = arguments(std::vector<std::string>(24, wide));
    onefile::add_entry_variable(entry, "A=${HUGE}");
    EXPECT_NO_THROW(onefile::check_linux_arguments(entry));
    onefile::add_entry_variable(entry, "B=" + wide);
    EXPECT_THROW(onefile::check_linux_arguments(entry), onefile::pack_error);
}

} // namespace
