// Names the launcher or Windows cannot unpack are refused before packing.
#include "pack/errors.h"
#include "pack/package/package_names.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace onefile;
using namespace test_support;

TEST(PackageNames, RefusesWhatTheLauncherOrWindowsCannotUnpack)
{
    struct name_case {
        std::u16string name;
        const char* reason;  // nullptr: accepted
    };
    const name_case cases[] = {
        {u"app.exe", nullptr},
        {u"lib\\sub\\data.bin", nullptr},
        {u"\U0001F600.txt", nullptr},
        {u".hidden", nullptr},
        {u"CONSOLE.txt", nullptr},
        {std::u16string(1023, u'a'), nullptr},
        {std::u16string(1024, u'a'), "1024 UTF-16 units long"},
        {u"", "is empty"},
        {u"\\windows\\x.dll", "absolute"},
        {u"C:\\x.dll", "drive-qualified"},
        {u"c:x.dll", "drive-qualified"},
        {u"data.txt:stream", "contains ':'"},
        {u"a\\.\\b", "'.' component"},
        {u"..\\outside.txt", "'..' component"},
        {u"lib\\..", "'..' component"},
        {u"a\\\\b", "empty path component"},
        {u"dir\\", "empty path component"},
        {u"what?.txt", "contains '?'"},
        {u"a/b", "contains '/'"},
        {u"tab\there", "control character"},
        {u"trailing.", "ending in a dot or a space"},
        {u"dir \\x", "ending in a dot or a space"},
        {u"lib\\nul.txt", "device name 'nul.txt'"},
        {u"COM1", "device name"},
        {u"Lpt9.log", "device name"},
    };
    for (const name_case& c : cases) {
        expect_refusal(name_refusal(c.name), c.reason);
    }
}

TEST(PackageNames, RefusesNamesThatWouldBecomeOneFileOnWindows)
{
    auto entries = [](std::vector<std::u16string> names) {
        std::vector<package_entry> out;
        for (size_t i = 0; i < names.size(); i++) {
            out.push_back(package_entry{names[i], "source" + std::to_string(i), 0});
        }
        return out;
    };
    struct clash_case {
        std::vector<std::u16string> names;
        const char* message;  // nullptr: accepted
    };
    const clash_case cases[] = {
        {{u"app.exe", u"Lib\\a.dll", u"lib\\b.dll"}, nullptr},
        {{u"app.exe", u"README", u"readme"}, "differ only in letter case"},
        {{u"app.exe", u"\u00C9t\u00E9.txt", u"\u00E9T\u00C9.TXT"}, "differ only in letter case"},
        {{u"app.exe", u"\u0416.txt", u"\u0436.txt"}, "differ only in letter case"},
        {{u"app.exe", u"a.txt", u"a.txt"}, "packed twice"},
        {{u"app.exe", u"data", u"DATA\\x.bin"}, "needs it as a folder"},
        {{u"app.exe", u"bad|name"}, "contains '|'"},
    };
    for (const clash_case& c : cases) {
        std::vector<package_entry> list = entries(c.names);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(check_package_names(list));
            continue;
        }
        try {
            check_package_names(list);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const pack_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("source"), std::string::npos) << "names no file";
        }
    }
}

TEST(PackageNames, WarnsWithFiguresWhenTheUnpackedPathWouldNotFit)
{
    const size_t folder = std::char_traits<char16_t>::length(typical_target_folder);
    // The program's path must fit 1023 units; other files' 4095, which
    // no name of at most 1023 units can reach.
    size_t longest_program = 1023 - folder - 1;
    std::vector<package_entry> fits = {{std::u16string(longest_program, u'p'), "p", 0},
                                       {std::u16string(1023, u'q'), "q", 0}};
    EXPECT_TRUE(path_length_warnings(fits).empty());

    std::vector<package_entry> too_long = {{std::u16string(longest_program + 1, u'p'), "p", 0}};
    std::vector<std::string> warnings = path_length_warnings(too_long);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("path of 1024 UTF-16 units"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("at most 1023"), std::string::npos) << warnings[0];
}
