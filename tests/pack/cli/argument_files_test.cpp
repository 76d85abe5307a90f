// @FILE: a file's lines as arguments, and where an @ is taken as it is.
#include "pack/cli/argument_files.h"

#include "pack/support/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// The cases fix the splitting rules: a line ends at LF, and one CR just before that LF is dropped,
// so "\r\r\n" leaves "\r". Empty lines vanish, and an unended last line still counts. Spaces,
// quotes and a leading @ stay as written. A UTF-8 byte-order mark is skipped only at the very
// start.
TEST(ArgumentFiles, ALineIsAnArgument)
{
    struct Case {
        const char* what;
        std::string content;
        lines expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"LF, last line unended", "-o\nout.exe\n--arg\ntwo words", {"-o", "out.exe", "--arg", "two words"}},
        {"CRLF and empty lines", "\r\n-q\r\n\r\n\n--level\r\n9\r\n", {"-q", "--level", "9"}},
        {"byte-order mark", "\xEF\xBB\xBF--arg\n\xC3\xA9", {"--arg", "\xC3\xA9"}},
        {"a mark past the start is text", "a\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},
        {"spaces and quotes as written", "  x \n\"y\"\n@z\n\r\r\n", {"  x ", "\"y\"", "@z", "\r"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onefile::argument_file_lines(c.content), c.expected) << c.what;
    }
}

TEST(ArgumentFiles, OnlyAWholeArgumentBeforeTheOptionsEndIsAFile)
{
    std::filesystem::path file = std::filesystem::temp_directory_path() / "onefile_argument_files_test.txt";
    std::ofstream(file) << "--arg\n@inner\n";
    std::string at = "@" + file.string();
    // Only the second argument names a file, and it becomes that file's two lines. The "@inner"
    // inside the file is not expanded again. A lone "@", an @ after "--arg=", and anything after
    // "--" pass through unchanged.
    EXPECT_EQ(onefile::expand_argument_files({"-q", at, "@", "--arg=" + at, "--", at}),
              (lines{"-q", "--arg", "@inner", "@", "--arg=" + at, "--", at}));
    std::filesystem::remove(file);
    // With the file gone, the same whole @-argument throws pack_error rather than being kept as
    // text.
    EXPECT_THROW(onefile::expand_argument_files({at}), onefile::pack_error);
}

} // namespace
