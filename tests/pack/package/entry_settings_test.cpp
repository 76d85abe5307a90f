// Resource 32 as the packer writes it from --arg, --env and --cwd: marked
// "OFENTRY2" only when a value names the caller's variables in the
// target's form, and shown by --list as given.
#include "pack/package/entry_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string magic(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.begin() + 8);
}

TEST(PackEntrySettings, MarksOnlyAValueThatNamesTheCallersVariables)
{
    struct Case {
        std::vector<std::string> variables;
        onefile::path_style paths;
        const char* expected;
    };
    const auto windows = onefile::path_style::windows;
    const auto posix = onefile::path_style::posix;
    const Case cases[] = {
        {{"PATH={APP_DIR}\\bin;%PATH%"}, windows, "OFENTRY2"},
        {{"A=1", "RATE=100%%"}, windows, "OFENTRY2"},
        {{"RATE=50% off", "X=${PATH}"}, windows, "OFENTRY1"},
        {{"PATH={APP_DIR}/bin:${PATH}"}, posix, "OFENTRY2"},
        {{"PRICE=$$5"}, posix, "OFENTRY2"},
        {{"X=%PATH%", "Y=$HOME", "Z=${1}"}, posix, "OFENTRY1"},
        {{"A=1"}, windows, "OFENTRY1"},
    };
    for (const Case& c : cases) {
        onefile::entry_request entry;
        for (const std::string& v : c.variables) {
            onefile::add_entry_variable(entry, v);
        }
        EXPECT_EQ(magic(onefile::build_entry_settings(entry, c.paths)), c.expected) << c.variables[0];
    }
    // The form lies in the variables alone: an argument or a folder that
    // looks like one is passed on as written, unmarked.
    onefile::entry_request entry;
    onefile::add_entry_argument(entry, "%PATH%");
    onefile::add_entry_argument(entry, "${PATH}");
    onefile::set_entry_folder(entry, "C:\\%USERNAME%");
    EXPECT_EQ(magic(onefile::build_entry_settings(entry, windows)), "OFENTRY1");
    EXPECT_EQ(magic(onefile::build_entry_settings(entry, posix)), "OFENTRY1");
}

TEST(PackEntrySettings, ListsTheValuesAsGiven)
{
    onefile::entry_request entry;
    onefile::add_entry_argument(entry, "{APP_DIR}\\main.js");
    onefile::add_entry_variable(entry, "PATH={APP_DIR}\\bin;%PATH%");
    std::vector<std::string> lines =
        onefile::describe_entry_settings(onefile::build_entry_settings(entry, onefile::path_style::windows));
    EXPECT_EQ(lines, (std::vector<std::string>{"--arg \"{APP_DIR}\\main.js\"", "--env PATH={APP_DIR}\\bin;%PATH%"}));
}

} // namespace
