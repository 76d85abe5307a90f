// A packing run for a Linux program: what a Linux package cannot carry is
// refused, the file modes follow the files' execute bits, and the package
// is the stub's bytes, then its section holding the sections in ascending
// order, the index and the attached data, read back by --list's and
// --extract's reader.
#include "elf/elf_files.h"
#include "format/linux_package.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/package/linux_package_reader.h"
#include "pack/package/package_names.h"
#include "pack/package_contents.h"
#include "pack/packager.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/targets/linux/linux_packager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

// Modes named for their permission strings, used both to set the fixture's bits and to check the
// package's own mode.
const fs::perms rwxr_xr_x = fs::perms(0755);
const fs::perms rw_r__r__ = fs::perms(0644);

// A folder with an x86-64 Linux program, a script, a data file, and the
// Linux stub beside it, and a request to pack it.
struct linux_fixture {
    scratch_folder folder;
    pack_request request;

    // bin/app is executable for everyone, run.sh for its owner only and data.txt for nobody; the
    // mode checks in the writing test rely on this. The x86-64 stub is written beside the folder,
    // and the output goes to folder/out.
    linux_fixture()
    {
        write_file(folder / "app" / "bin" / "app", make_elf({}));
        write_file(folder / "app" / "run.sh", std::string("#!/bin/sh\n"));
        write_file(folder / "app" / "share" / "data.txt", std::string("data"));
        fs::permissions(folder / "app" / "bin" / "app", rwxr_xr_x);
        fs::permissions(folder / "app" / "run.sh", fs::perms(0700));
        fs::permissions(folder / "app" / "share" / "data.txt", rw_r__r__);
        write_file(folder / "launcher-linux", make_linux_stub());
        request.stub = folder / "launcher-linux";
        request.output = folder / "out";
        request.folder = folder / "app";
        request.program = "bin/app";
        request.compression.level = 1;
        request.compression.threads = 1;
        request.run_start = std::time(nullptr);
    }
};

// Runs a whole packing and returns the pack_error text, or nothing when packing finished. Any
// other exception escapes and fails the test.
std::optional<std::string> refusal_of(const pack_request& request)
{
    try {
        pack(request, {});
    } catch (const pack_error& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(LinuxPackager, RefusesWhatOnlyAWindowsPackageHas)
{
    const struct {
        std::function<void(pack_request&)> ask;
        const char* refusal;
    } cases[] = {
        {[](pack_request& r) { r.splash = "splash.png"; },
         "--splash: a Linux package has no splash (the program is a Linux program)"},
        {[](pack_request& r) { r.splash_end = splash_until_window; },
         "--splash-until: a Linux package has no splash (the program is a Linux program)"},
        {[](pack_request& r) { r.icon = "app.ico"; },
         "--icon: a Linux package has no icon (the program is a Linux program)"},
        {[](pack_request& r) { r.manifest = "app.manifest"; },
         "--manifest: a Linux package has no application manifest (the program is a Linux program)"},
        {[](pack_request& r) {
             r.has_version = true;
             r.version.strings = {{"ProductName", "App"}};
         },
         "--product: a Linux package has no version information (the program is a Linux program)"},
        {[](pack_request& r) {
             r.has_version = true;
             r.version.file_version = version_number{1, 2, 0, 0};
             r.version.strings = {{"FileVersion", "1.2"}, {"ProductVersion", "1.2"}};
         },
         "--file-version: a Linux package has no version information (the program is a Linux program)"},
        {[](pack_request& r) { r.windowed = true; },
         "--windowed: a Linux package has no windowed launcher (the program is a Linux program)"},
        // Only the Windows stub's way of finding more: the Linux stub's
        // check names what it got.
        {[](pack_request& r) { r.stub = fs::path(ONEFILE_STUB); }, "not a onefile Linux launcher"},
    };
    for (const auto& c : cases) {
        linux_fixture fixture;
        c.ask(fixture.request);
        // The case that uses the Windows stub is skipped where that stub was not built.
        if (fixture.request.stub == fs::path(ONEFILE_STUB) && !fs::exists(ONEFILE_STUB)) {
            continue;
        }
        std::optional<std::string> refusal = refusal_of(fixture.request);
        expect_refusal(refusal, c.refusal);
        // A refused run must leave no output file behind.
        EXPECT_FALSE(fs::exists(fixture.request.output)) << c.refusal;
    }
    // The same options are fine where they belong: no option, no refusal.
    linux_fixture fixture;
    // An untouched request sets no Windows-only option, so windows_only_option finds none.
    EXPECT_EQ(windows_only_option(fixture.request), std::nullopt);
}

// The package's architecture follows an ELF program and --arch for a
// script; the stub must be built for it. Each refusal is one line.
TEST(LinuxPackager, TheArchitectureFollowsTheProgram)
{
    enum program_kind { x86_64_program, arm64_program, script, windows_program };
    const std::optional<linux_arch> none;
    const struct {
        const char* what;
        program_kind program;
        std::optional<linux_arch> arch;   // --arch
        linux_arch stub;                  // what --stub is built for
        const char* outcome;              // the summary's target, or the refusal after "refused: "
    } cases[] = {
        {"an x86-64 program", x86_64_program, none, linux_arch::x86_64, "Linux x86-64 package"},
        {"an ARM64 program", arm64_program, none, linux_arch::arm64, "Linux arm64 package"},
        {"an ARM64 program with its own --arch", arm64_program, linux_arch::arm64, linux_arch::arm64,
         "Linux arm64 package"},
        {"a script", script, none, linux_arch::x86_64, "Linux x86-64 package; its program is a script run by /bin/sh"},
        {"a script with --arch arm64", script, linux_arch::arm64, linux_arch::arm64,
         "Linux arm64 package; its program is a script run by /bin/sh"},
        {"an ARM64 program with --arch x86-64", arm64_program, linux_arch::x86_64, linux_arch::x86_64,
         "refused: --arch x86-64: the program 'APP' is an ARM64 Linux program, which runs on arm64 only (--arch "
         "chooses the architecture of a script)"},
        {"an x86-64 program with --arch arm64", x86_64_program, linux_arch::arm64, linux_arch::arm64,
         "refused: --arch arm64: the program 'APP' is an x86-64 Linux program, which runs on x86-64 only (--arch "
         "chooses the architecture of a script)"},
        {"an ARM64 program from the x86-64 stub", arm64_program, none, linux_arch::x86_64,
         "refused: the stub 'STUB' is the onefile Linux launcher for x86-64, but the package is for arm64: pass the "
         "launcher-linux-arm64 that comes with onefile-pack (or leave --stub out)"},
        {"a script from the arm64 stub", script, none, linux_arch::arm64,
         "refused: the stub 'STUB' is the onefile Linux launcher for arm64, but the package is for x86-64: pass the "
         "launcher-linux that comes with onefile-pack (or leave --stub out)"},
        {"a Windows program with --arch", windows_program, linux_arch::x86_64, linux_arch::x86_64,
         "refused: --arch x86-64: a Windows package has no architecture to choose (--arch is for a Linux package "
         "whose program is a script)"},
    };
    for (const auto& c : cases) {
        linux_fixture fixture;
        fs::path app = fixture.folder / "app" / "bin" / "app";
        if (c.program == arm64_program) {
            // The arm64 program is the default ELF with its machine field set to 183. The x86-64
            // program is the fixture's own.
            write_file(app, make_elf(shape_with([](elf_shape& s) { s.machine = 183; })));
        } else if (c.program == script) {
            write_file(app, std::string("#!/bin/sh\necho\n"));
        } else if (c.program == windows_program) {
            // The two bytes "MZ" make the Windows program case.
            write_file(app, std::string("MZ"));
        }
        fs::path stub = fixture.folder / "launcher-linux";
        // Only an arm64 stub is rewritten, as an ELF for machine 183 carrying the Linux stub mark
        // section; otherwise the fixture's x86-64 stub stays.
        if (c.stub == linux_arch::arm64) {
            write_file(stub, make_elf(shape_with([](elf_shape& s) {
                           s.machine = 183, s.type = 2, s.has_mark_section = true, s.mark = linux_stub_mark;
                       })));
        }
        fixture.request.arch = c.arch;
        std::string outcome;
        try {
            outcome = pack(fixture.request, {}).target;
        } catch (const pack_error& error) {
            outcome = std::string("refused: ") + error.what();
        }
        std::string expected = c.outcome;
        // The expected texts hold 'APP' and 'STUB' in place of paths. Each is replaced, quotes
        // included (mark.size() + 2, which is 5 characters for 'APP'), by quoted() of the real
        // path, so the check holds however quoted() renders a path.
        for (auto [mark, path] : {std::pair<std::string, fs::path>{"APP", app}, {"STUB", stub}}) {
            size_t at = expected.find("'" + mark + "'");
            if (at != std::string::npos) {
                expected.replace(at, mark.size() + 2, quoted(path));
            }
        }
        EXPECT_EQ(outcome, expected) << c.what;
        // An output file must exist exactly when the outcome does not begin with "refused: ".
        EXPECT_EQ(fs::exists(fixture.request.output), expected.rfind("refused: ", 0) != 0) << c.what;
    }
}

// A file's mode is 1 when any execute bit is set, whether owner, group or others: 0610 and 0601
// count, while 0444 and 0644 do not.
TEST(LinuxPackager, FileModesFollowTheExecuteBits)
{
    const struct {
        fs::perms perms;
        unsigned char mode;
    } cases[] = {
        {fs::perms(0755), 1}, {fs::perms(0700), 1}, {fs::perms(0644), 0}, {fs::perms(0600), 0},
        {fs::perms(0610), 1}, {fs::perms(0601), 1}, {fs::perms(0444), 0},
    };
    scratch_folder folder;
    // The program comes first and is executable whatever its bits say.
    std::vector<package_entry> entries = {{u"app", folder / "app", 0}};
    write_file(folder / "app", make_elf({}));
    // Its bits become 0644, yet the mode expected for it is 1.
    fs::permissions(folder / "app", rw_r__r__);
    bytes expected = {1};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        fs::path path = folder / ("file" + std::to_string(i));
        write_file(path, std::string("x"));
        fs::permissions(path, cases[i].perms);
        entries.push_back({u"file", path, 1});
        expected.push_back(cases[i].mode);
    }
    // Expects one mode byte per entry, in the entries' order.
    EXPECT_EQ(file_modes(entries), expected);
}

// Only the Linux rules apply: names that Windows would refuse or treat as the same pass, and each
// refusal text here is a fragment of the message. A backslash separates folders, so "lib" as a
// file clashes with "lib\x" under it.
TEST(LinuxPackager, NamesFollowTheFormatNotWindows)
{
    const struct {
        std::vector<std::u16string> names;
        const char* refusal;
    } cases[] = {
        // What Windows refuses, a Linux package carries.
        {{u"app", u"CON", u"a?b", u"trailing.", u"Case", u"case", u"tab\there"}, nullptr},
        {{u"app", u"data.txt:stream"}, "name 'data.txt:stream' (from 'x') contains ':' (a Linux package cannot carry it)"},
        {{u"app", u"a:b"}, "is drive-qualified"},
        {{u"app", u"..\\up"}, "has a '..' component"},
        {{u"app", u"lib\\\\x"}, "has an empty path component"},
        {{u"app", u"lib\\"}, "has an empty path component"},
        {{u"app", u"\\abs"}, "is absolute"},
        {{u"app", std::u16string(1024, u'a')}, "1024 UTF-16 units long"},
        {{u"app", u"lib", u"lib\\x"}, "is a file but"},
        {{u"app", u"same", u"same"}, "is packed twice"},
    };
    for (const auto& c : cases) {
        std::vector<package_entry> entries;
        for (const std::u16string& name : c.names) {
            // Every entry's source is the path "x", which shows in the refusal as "(from 'x')".
            entries.push_back({name, "x", 0});
        }
        std::optional<std::string> refusal;
        try {
            check_linux_package_names(entries);
        } catch (const pack_error& error) {
            refusal = error.what();
        }
        expect_refusal(refusal, c.refusal);
    }
}

// Packs the fixture with no_sweep, one entry argument and cache set, then compares the output with
// the stub and reads it back.
TEST(LinuxPackager, WritesTheStubSectionsIndexAndFiles)
{
    linux_fixture fixture;
    fixture.request.no_sweep = true;
    fixture.request.entry.arguments = {"--flag"};
    fixture.request.cache = true;
    pack_result result = pack(fixture.request, {});
    EXPECT_EQ(result.target, "Linux x86-64 package");
    // The package is written executable, exactly rwxr-xr-x.
    EXPECT_EQ(fs::status(fixture.request.output).permissions() & fs::perms::all, rwxr_xr_x);

    // The stub's bytes, but for the section headers' place and count in
    // its file header, then the package in its section, 8-aligned, and the
    // section headers: the stub's and the package's.
    bytes stub = read_file(*fixture.request.stub);
    bytes package = read_file(fixture.request.output);
    ASSERT_GT(package.size(), stub.size());
    // In the ELF64 header, only bytes 40 to 47 (the section headers' file offset) and 60 to 61
    // (their count) may differ. Everything from byte 62 to the end of the stub is kept unchanged.
    EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 40, package.begin()));
    EXPECT_TRUE(std::equal(stub.begin() + 48, stub.begin() + 60, package.begin() + 48));
    EXPECT_TRUE(std::equal(stub.begin() + 62, stub.end(), package.begin() + 62));
    // The package adds one section header of its own.
    EXPECT_EQ(get_u16(&package[60]), get_u16(&stub[60]) + 1);
    input_file file(fixture.request.output);
    std::optional<linux_package_layout> layout = find_linux_package(file);
    ASSERT_TRUE(layout);
    // The package starts at the stub's size rounded up to 8, so a 1001-byte stub puts it at 1008.
    EXPECT_EQ(layout->package_start, (stub.size() + 7) / 8 * 8);
    EXPECT_EQ(layout->sections_start, layout->package_start);
    EXPECT_EQ(layout->attached_size, result.attached_data_size);
    // The attached data ends exactly where the package ends.
    EXPECT_EQ(layout->attached_start + layout->attached_size, layout->package_start + layout->package_size);
    EXPECT_EQ(result.output_size, package.size());
    elf_image image = read_elf_image(file);
    const elf_section* section = image.find_section(linux_package_section);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->offset, layout->package_start);
    EXPECT_EQ(section->size, layout->package_size);
    ASSERT_NE(image.find_section(linux_stub_mark_section), nullptr);
    input_file stub_file(*fixture.request.stub);
    EXPECT_EQ(image.sections.size(), read_elf_image(stub_file).sections.size() + 1);
    std::map<uint32_t, bytes> sections = read_linux_sections(file, *layout);
    std::vector<uint32_t> ids;
    for (const auto& section : sections) {
        ids.push_back(section.first);
    }
    // read_linux_sections returns a map keyed by id, so the ids come out ascending, and the
    // package holds exactly these five.
    EXPECT_EQ(ids, (std::vector<uint32_t>{29, 31, 32, 34, 36}));
    EXPECT_EQ(sections[31], bytes{0});
    frame_index_view frames{};
    // The last section must parse as a frame index that covers the attached data's size.
    EXPECT_TRUE(read_frame_index(sections[36].data(), sections[36].size(), layout->attached_size,
                                 &frames));
    // Sorted by name after the program: bin/app, run.sh, share/data.txt.
    EXPECT_EQ(sections[34], (bytes{1, 1, 0}));

    fs::path folder = fixture.folder / "extracted";
    // Extraction reports the three files and restores the execute bits that the mode section
    // recorded.
    EXPECT_EQ(extract_package(fixture.request.output, folder), 3u);
    EXPECT_EQ(read_file(folder / "bin" / "app"), make_elf({}));
    EXPECT_EQ(read_file(folder / "share" / "data.txt"), bytes({'d', 'a', 't', 'a'}));
    const fs::perms execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_NE(fs::status(folder / "bin" / "app").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(fs::status(folder / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    // data.txt has no execute bit at all, not just none for its owner.
    EXPECT_EQ(fs::status(folder / "share" / "data.txt").permissions() & execute, fs::perms::none);

    // Packed again over the earlier package: the same bytes.
    pack(fixture.request, {});
    // Packing the same request again, run_start included, over the earlier output gives
    // byte-for-byte the same package.
    EXPECT_EQ(read_file(fixture.request.output), package);
}

TEST(LinuxPackager, RefusesBackslashesInNames)
{
    linux_fixture fixture;
    // With no folder, only the added pairs of package name and source path are packed.
    fixture.request.folder.reset();
    fixture.request.added = {{"bin/app", fixture.folder / "app" / "bin" / "app"},
                             {"lib\\data.txt", fixture.folder / "app" / "share" / "data.txt"}};
    // This refusal shows the source path as its string() in plain single quotes, not through
    // quoted().
    std::string expected = "the name 'lib\\data.txt' given for '" +
                           (fixture.folder / "app" / "share" / "data.txt").string() +
                           "' contains '\\', which a Linux package cannot carry: separate folders with '/'";
    expect_refusal(refusal_of(fixture.request), expected.c_str());

    linux_fixture walked;
    // A backslash is an ordinary character in a Linux file name, so the folder walk can meet one.
    // This refusal says instead that the launcher would split the name there.
    write_file(walked.folder / "app" / "a\\b", std::string("x"));
    expect_refusal(refusal_of(walked.request), "contains '\\', which a Linux package cannot carry: the launcher "
                                               "takes it as a folder separator");
}

} // namespace
