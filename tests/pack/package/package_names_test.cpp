// Names the launcher or Windows cannot unpack are refused before packing.
#include "pack/support/errors.h"
#include "pack/package/package_names.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace onefile;
using namespace test_support;

// Each case pairs a name with a fragment of the refusal name_refusal must give for it, or nullptr
// where the name must pass; the accepted cases sit right beside the refused ones to pin each
// rule's edge.
TEST(PackageNames, RefusesWhatTheLauncherOrWindowsCannotUnpack)
{
    struct name_case {
        std::u16string name;
        const char* reason;  // nullptr: accepted
    };
    // Edges the table fixes: 1023 units pass and 1024 do not; COM1 and superscript COM¹ are
    // devices but COM10 and LPT⁴ are not; CONIN passes where CONIN$ does not. A device is matched
    // on the part of a component before its first dot, with trailing spaces dropped, so
    // 'aux.tar.gz' gives AUX and 'PRN .log' gives PRN, while 'nul-device.txt' has no dot right
    // after NUL and passes.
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
        {u"C:\\x.dll", "contains ':', which Windows does not allow in a file name"},
        {u"a:b", "contains ':', which Windows does not allow in a file name"},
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
        // The device is named as Windows knows it, the name it hides in
        // only when they differ.
        {u"lib\\nul.txt", "names the Windows device NUL (in 'nul.txt'): Windows opens the device"},
        {u"con", "names the Windows device CON: Windows opens the device"},
        {u"PRN .log", "device PRN (in 'PRN .log')"},
        {u"aux.tar.gz", "device AUX (in 'aux.tar.gz')"},
        {u"COM1", "device COM1:"},
        {u"com0.txt", "device COM0 (in 'com0.txt')"},
        {u"Lpt9.log", "device LPT9 (in 'Lpt9.log')"},
        {u"conin$", "device CONIN$:"},
        {u"CONOUT$.txt", "device CONOUT$ (in 'CONOUT$.txt')"},
        {u"COM\u00B9", "device COM\u00B9"},
        {u"lpt\u00B2.txt", "device LPT\u00B2 (in 'lpt\u00B2.txt')"},
        {u"LPT\u00B3", "device LPT\u00B3"},
        {u"COM10", nullptr},
        {u"LPT\u2074", nullptr},
        {u"CONIN", nullptr},
        {u"nul-device.txt", nullptr},
    };
    // Names are checked one at a time here; clashes between names are the next test's subject.
    for (const name_case& c : cases) {
        expect_refusal(name_refusal(c.name), c.reason);
    }
}

// check_package_names looks at the whole list, so it also catches names that are each fine alone
// but collide once Windows folds letter case or needs a name as both file and folder.
TEST(PackageNames, RefusesNamesThatWouldBecomeOneFileOnWindows)
{
    // Each entry's source is "source" plus its index, so the message can be checked for naming the
    // file on disk; sizes do not matter here and are 0.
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
    // 'Lib' and 'lib' as folders pass, since files under them simply share one folder, while two
    // files differing only in case do not. The accented and Cyrillic pairs show case folding goes
    // past ASCII, and the last case shows the single-name rules apply inside the list check too.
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
            // The thrown message must carry the expected fragment and also the word "source", that
            // is, the source path of an offending entry.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("source"), std::string::npos) << "names no file";
        }
    }
}

// Only the first entry is the program; its unpacked path has a tighter limit than the other
// files'.
TEST(PackageNames, WarnsWithFiguresWhenTheUnpackedPathWouldNotFit)
{
    // Lengths are figured as folder + one separator + name, against the typical target folder from
    // test support.
    const size_t folder = std::char_traits<char16_t>::length(typical_target_folder);
    // The program's path must fit 1023 units; other files' 4095, which
    // no name of at most 1023 units can reach.
    size_t longest_program = 1023 - folder - 1;
    std::vector<package_entry> fits = {{std::u16string(longest_program, u'p'), "p", 0},
                                       {std::u16string(1023, u'q'), "q", 0}};
    // Only unit-count warnings are ruled out here; warnings about the 260-character limit may
    // still appear, since both names are far past it.
    for (const std::string& warning : path_length_warnings(fits)) {
        EXPECT_EQ(warning.find("UTF-16 units"), std::string::npos) << warning;
    }

    // One unit longer: folder + 1 + (1023 - folder - 1 + 1) gives the 1024 the message must show.
    std::vector<package_entry> too_long = {{std::u16string(longest_program + 1, u'p'), "p", 0}};
    std::vector<std::string> warnings = path_length_warnings(too_long);
    // A single warning carries both figures, the path's length and the limit.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("path of 1024 UTF-16 units"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("at most 1023"), std::string::npos) << warnings[0];
}

TEST(PackageNames, WarnsWhenTheUnpackedPathReachesMaxPath)
{
    // folder + '\' + name: 259 characters is the longest path a program
    // that is not long-path aware can open.
    const size_t folder = std::char_traits<char16_t>::length(typical_target_folder);
    // With this length the path is folder + 1 + (259 - folder - 1) = 259 characters, just inside
    // the limit.
    size_t longest = 259 - folder - 1;
    std::vector<package_entry> entries = {{u"app.exe", "a", 0}, {std::u16string(longest, u'x'), "x", 0}};
    EXPECT_TRUE(path_length_warnings(entries).empty());

    // One more character reaches 260, the first length a program that is not long-path aware
    // cannot open.
    entries.push_back({std::u16string(longest + 1, u'y'), "y", 0});
    std::vector<std::string> warnings = path_length_warnings(entries);
    ASSERT_EQ(warnings.size(), 1u);
    // The exact text names the entry, the path length, the typical folder spelled out with its own
    // length, and why it matters.
    EXPECT_EQ(warnings[0], "'" + std::string(longest + 1, 'y') +
                               "' would unpack to a path of 260 characters under a typical temporary folder "
                               "(C:\\Users\\abcdefghijklmnopqrst\\AppData\\Local\\Temp\\onefile_4294967295_"
                               "133500000000000000\\, 87 characters); a program that is not long-path aware cannot "
                               "open a path of 260 characters or more");

    // A deep tree: three named, the rest counted.
    for (char c = 'a'; c <= 'e'; c++) {
        // Five 300-unit names bring the over-limit count to six: 'y' plus 'a' to 'e'.
        entries.push_back({std::u16string(300, (char16_t)c), "z", 0});
    }
    warnings = path_length_warnings(entries);
    // Six long names give three named warnings plus one that counts the other three.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[3], "3 more names would unpack to paths of 260 characters or more");
}
