// What a folder or a file list becomes: the entry list, in a stable order,
// with everything that is not a plain file refused by name.
#include "pack/support/errors.h"
#include "pack/package/input_files.h"
#include "test_support.h"

#include "pack/support/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;

namespace {

// Keeps the entry names in order, so a whole list can be checked in one expectation.
std::vector<std::u16string> names(const std::vector<package_entry>& entries)
{
    std::vector<std::u16string> out;
    for (const package_entry& e : entries) {
        out.push_back(e.name);
    }
    return out;
}

// Returns the `pack_error` text, or "accepted" when `collect_folder` returns; other exceptions
// reach the test.
std::string refusal(const fs::path& folder, const std::string& program, const input_options& options = {})
{
    try {
        collect_folder(folder, program, options);
    } catch (const pack_error& error) {
        return error.what();
    }
    return "accepted";
}

} // namespace

TEST(InputFiles, FolderGivesTheProgramFirstThenEveryFileSorted)
{
    scratch_folder folder;
    fs::path app = folder / "app";
    write_file(app / "b.txt", std::string("b"));
    write_file(app / "lib" / "x.dll", std::string("xx"));
    write_file(app / "bin" / "prog.exe", std::string("MZ"));
    write_file(app / "Z", std::string());
    fs::create_directories(app / "empty");
    // The output file lies beside the folder, not in it, and must not become an entry.
    write_file(folder / "out.exe", std::string("old output"));

    // The program comes first, with '/' turned to '\\'. The rest follow sorted by code unit, which
    // puts "Z" before "b.txt". An empty file is kept, while an empty folder gives no entry.
    std::vector<package_entry> entries = collect_folder(app, "bin/prog.exe", {});
    EXPECT_EQ(names(entries), (std::vector<std::u16string>{u"bin\\prog.exe", u"Z", u"b.txt", u"lib\\x.dll"}));
    EXPECT_EQ(entries[3].size, 2u);
    // `source` keeps the file's path on disk.
    EXPECT_EQ(entries[3].source, app / "lib" / "x.dll");
    // A leading "./" and backslash separators in the program's name are accepted and give the same
    // entry name.
    EXPECT_EQ(names(collect_folder(app, "./lib\\x.dll", {}))[0], u"lib\\x.dll");

    // A missing program and a folder named as the program are both refused.
    EXPECT_NE(refusal(app, "missing.exe").find("'missing.exe' is not a regular file inside"), std::string::npos);
    EXPECT_NE(refusal(app, "lib").find("is not a regular file inside"), std::string::npos);
}

TEST(InputFiles, SymbolicLinksAreRefusedUnlessFollowed)
{
    scratch_folder folder;
    fs::path app = folder / "app";
    write_file(app / "prog.exe", std::string("MZ"));
    write_file(folder / "outside.txt", std::string("outside"));
    // The link leads to a file outside the packed folder.
    fs::create_symlink(folder / "outside.txt", app / "link.txt");

    EXPECT_NE(refusal(app, "prog.exe").find("link.txt' is a symbolic link; pass --follow-symlinks"), std::string::npos);
    input_options follow;
    follow.follow_symlinks = true;
    // When links are followed, the link becomes a plain entry with its target's size, the 7 bytes
    // of "outside".
    std::vector<package_entry> entries = collect_folder(app, "prog.exe", follow);
    ASSERT_EQ(names(entries), (std::vector<std::u16string>{u"prog.exe", u"link.txt"}));
    EXPECT_EQ(entries[1].size, 7u);

    // A dangling link is refused even when links are followed. It is removed so the next check
    // meets only the loop.
    fs::create_symlink(folder / "nowhere", app / "dangling");
    EXPECT_NE(refusal(app, "prog.exe", follow).find("dangling' is a symbolic link to nothing"), std::string::npos);
    fs::remove(app / "dangling");

    fs::create_directories(app / "sub");
    fs::create_directory_symlink(app, app / "sub" / "loop");
    EXPECT_NE(refusal(app, "prog.exe", follow).find("into its own folder"), std::string::npos);
}

TEST(InputFiles, LinksInsideTheFolderAreKeptWithTheirTargetsRelative)
{
    scratch_folder folder;
    fs::path app = folder / "app";
    write_file(app / "prog", std::string("ELF"));
    write_file(app / "lib" / "libz.so.1.2.13", std::string("z"));
    write_file(app / "lib" / "sub" / "deep", std::string("d"));
    // Each case gives the link's place, the target written on disk and the relative, '/'-separated
    // target expected to be stored.
    const struct {
        const char* link;
        fs::path target;
        const char16_t* stored;
    } cases[] = {
        {"lib/libz.so.1", "libz.so.1.2.13", u"libz.so.1.2.13"},  // as written
        {"lib/up", "../prog", u"../prog"},
        {"lib/tidied", "./sub//deep", u"sub/deep"},             // '.' and empty components dropped
        {"lib/back", "sub/../libz.so.1.2.13", u"libz.so.1.2.13"}, // '..' after a real folder
        {"lib/absolute", app / "lib" / "sub" / "deep", u"sub/deep"},
        {"lib/absolute-up", app / "prog", u"../prog"},
        {"lib/sub/root", app, u"../.."},
        {"lib/self", ".", u"."},
        {"lib64", "lib", u"lib"},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, app / c.link);
    }
    std::vector<package_link> links;
    // When `links` is given, links are reported there and not as entries; "lib64" leads to a
    // folder, yet only real files become entries. Absolute targets become relative to the link's
    // own folder, so app/prog seen from lib becomes "../prog".
    std::vector<package_entry> entries = collect_folder(app, "prog", {}, &links);
    EXPECT_EQ(names(entries), (std::vector<std::u16string>{u"prog", u"lib\\libz.so.1.2.13", u"lib\\sub\\deep"}));
    ASSERT_EQ(links.size(), std::size(cases));
    for (const auto& c : cases) {
        // Link names are compared with backslashes, while their stored targets keep '/'.
        std::u16string name = utf8_to_utf16(c.link).value();
        std::replace(name.begin(), name.end(), u'/', u'\\');
        auto found = std::find_if(links.begin(), links.end(), [&](const package_link& l) { return l.name == name; });
        ASSERT_NE(found, links.end()) << c.link;
        EXPECT_EQ(found->target, c.stored) << c.link;
        EXPECT_EQ(found->source, app / c.link);
    }
    // The links come back sorted by name.
    EXPECT_TRUE(std::is_sorted(links.begin(), links.end(),
                               [](const package_link& a, const package_link& b) { return a.name < b.name; }));
    try {
        // A program named through a link is refused, and the message names the file it leads to.
        collect_folder(app, "lib/libz.so.1", {}, &links);
        ADD_FAILURE() << "accepted";
    } catch (const pack_error& error) {
        EXPECT_NE(std::string(error.what()).find("is not a regular file inside '" + app.string() +
                                                 "'; it is a symbolic link to 'libz.so.1.2.13' there: name the "
                                                 "file it leads to"),
                  std::string::npos)
            << error.what();
    }

    // A '..' after a link cannot be judged by its words: refused.
    fs::create_symlink("lib64/../prog", app / "odd");
    try {
        collect_folder(app, "prog", {}, &links);
        ADD_FAILURE() << "accepted";
    } catch (const pack_error& error) {
        EXPECT_NE(std::string(error.what()).find("odd' is a symbolic link to 'lib64/../prog', whose '..' follows a "
                                                 "symbolic link"),
                  std::string::npos)
            << error.what();
    }
}

TEST(InputFiles, RefusesWhatWindowsCannotHoldByName)
{
    // Each case makes one bad entry in a fresh folder beside a valid program.
    struct bad_file {
        const char* what;
        void (*make)(const fs::path& app);
        const char* message;
    };
    // The name that is not UTF-8 shows up escaped as \xE9 in the message, and a backslash is legal
    // in a POSIX name but not on Windows.
    const bad_file cases[] = {
        {"FIFO", [](const fs::path& app) { ASSERT_EQ(mkfifo((app / "pipe").c_str(), 0600), 0); },
         "pipe' is not a regular file (a device, socket or FIFO)"},
        {"name that is not UTF-8", [](const fs::path& app) { write_file(app / "caf\xE9.txt", std::string()); },
         "caf\\xE9.txt' is not valid UTF-8"},
        {"backslash inside a name", [](const fs::path& app) { write_file(app / "a\\b.txt", std::string()); },
         "a\\b.txt' contains '\\'"},
    };
    for (const bad_file& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder folder;
        fs::path app = folder / "app";
        write_file(app / "prog.exe", std::string("MZ"));
        c.make(app);
        // `refusal` runs a second time only to print the text when the expectation fails.
        EXPECT_NE(refusal(app, "prog.exe").find(c.message), std::string::npos) << refusal(app, "prog.exe");
    }
}

TEST(InputFiles, ExplicitListKeepsItsOrderAndTakesOnlyFiles)
{
    scratch_folder folder;
    write_file(folder / "z.exe", std::string("MZ"));
    write_file(folder / "a.txt", std::string("a"));
    // Each pair gives the name in the package and the file's source. The list keeps its given
    // order, with no sorting and the program not moved first.
    std::vector<package_entry> entries =
        collect_named_files({{"bin/z.exe", folder / "z.exe"}, {"a.txt", folder / "a.txt"}}, {});
    EXPECT_EQ(names(entries), (std::vector<std::u16string>{u"bin\\z.exe", u"a.txt"}));

    // A folder given as a source and a missing source are both refused.
    EXPECT_THROW(collect_named_files({{"dir", folder.path()}}, {}), pack_error);
    EXPECT_THROW(collect_named_files({{"gone", folder / "gone"}}, {}), pack_error);
}
