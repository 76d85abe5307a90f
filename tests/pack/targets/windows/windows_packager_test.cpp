// A packing run from a request: what it reports, and in which order, when
// a check refuses it part way; the resources a request puts where the
// launcher and Windows read them; the default stubs of the build tree.
#include "pack/package/cache_settings.h"
#include "pack/packager.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/pe_resource_editor.h"
#include "pack/pe/resource_set.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/version_resource.h"
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/targets/windows/windows_packager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <random>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

// A 1x1 RGBA picture, as the launcher's decoder takes it.
const bytes one_pixel_png = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xD0, 0x00, 0x00, 0x04, 0x81, 0x01, 0x80,
    0x2C, 0x55, 0xCE, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// An .ico of `count` images, each the one-pixel PNG.
bytes ico_of(uint16_t count)
{
    bytes file(6 + 16 * count);
    put_u16(&file[2], 1);
    put_u16(&file[4], count);
    for (uint16_t i = 0; i < count; i++) {
        unsigned char* entry = &file[6 + 16 * i];
        entry[0] = entry[1] = 1;
        put_u16(entry + 4, 1);
        put_u16(entry + 6, 32);
        put_u32(entry + 8, (uint32_t)one_pixel_png.size());
        put_u32(entry + 12, (uint32_t)file.size());
        file.insert(file.end(), one_pixel_png.begin(), one_pixel_png.end());
    }
    return file;
}

// A folder with a program (the launcher stub serves: an x64 console
// program) and one data file, and a request to pack it.
struct packing_fixture {
    scratch_folder folder;
    pack_request request;

    packing_fixture()
    {
        fs::create_directories(folder / "app");
        fs::copy_file(ONEFILE_STUB, folder / "app" / "app.exe");
        write_file(folder / "app" / "data.txt", std::string("data"));
        request.stub = fs::path(ONEFILE_STUB);
        request.output = folder / "out.exe";
        request.folder = folder / "app";
        request.program = "app.exe";
        request.compression.level = 1;
        request.compression.threads = 1;
        request.run_start = std::time(nullptr);
    }
};

// The events of a run, one string each: "note: ...", "warning: ...",
// "writing", "progress" (repeats folded), then "refused: ..." (pack_error)
// or "usage: ..." (usage_error) when it throws.
std::vector<std::string> run_and_log(const pack_request& request)
{
    std::vector<std::string> log;
    pack_events events;
    events.notes = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            log.push_back("note: " + line);
        }
    };
    events.warnings = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            log.push_back("warning: " + line);
        }
    };
    events.writing = [&] { log.push_back("writing"); };
    events.progress = [&](const packing_progress&) {
        if (log.empty() || log.back() != "progress") {
            log.push_back("progress");
        }
    };
    try {
        pack(request, events);
    } catch (const pack_error& error) {
        log.push_back(std::string("refused: ") + error.what());
    } catch (const usage_error& error) {
        log.push_back("usage: " + error.message);
    }
    return log;
}

resource_set resources_of(const fs::path& executable)
{
    input_file file(executable);
    return read_resources(file, read_pe_image(file));
}

bytes bytes_of(const resource& item)
{
    bytes whole = read_file(item.data.file);
    return bytes(whole.begin() + (ptrdiff_t)item.data.offset,
                 whole.begin() + (ptrdiff_t)(item.data.offset + item.data.size));
}

} // namespace

TEST(Packager, ReportsWhatItFoundBeforeACheckRefusesTheRun)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    const std::string long_name(230, 'n');
    const struct {
        const char* name;
        std::function<void(packing_fixture&)> prepare;
        // Each a piece of the matching event, in order; nothing more.
        std::vector<std::string> events;
    } cases[] = {
        {"a stale file is removed before the program is refused",
         [](packing_fixture& f) {
             fs::path stale = f.folder / "out.exe.attached-0000abcd";
             write_file(stale, std::string("x"));
             fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24));
             write_file(f.folder / "app" / "app.exe", std::string("text"));
         },
         {"note: removed '", "refused: the program '"}},
        {"the warnings come before an unusable --cache-dir",
         [&](packing_fixture& f) {
             write_file(f.folder / "app" / long_name, std::string("x"));
             f.request.cache = true;
             f.request.cache_folder_template = std::string("\xFF\\{DIGEST}");
         },
         {"warning: ", "usage: --cache-dir is not valid UTF-8"}},
        {"the cache template's warning comes before a bad splash",
         [](packing_fixture& f) {
             write_file(f.folder / "bad.png", std::string("not a png"));
             f.request.splash = f.folder / "bad.png";
             f.request.cache = true;
             f.request.cache_folder_template = std::string("{TEMP}\\x\\{DIGEST}");
         },
         {"warning: --cache-dir '{TEMP}\\x\\{DIGEST}' does not start in a per-user folder", "refused: ", "bad.png"}},
        {"the compressing stops as soon as the package reaches 4 GiB",
         [](packing_fixture& f) {
             // The stub itself just under the limit (a sparse tail: nothing
             // on disk), then files that do not compress, then more than
             // any test could wait for: only a run that stops at the
             // limit, not after the last file, ends.
             fs::path stub = f.folder / "stub.exe";
             fs::copy_file(ONEFILE_STUB, stub);
             fs::resize_file(stub, (1ull << 32) - (2u << 20));
             f.request.stub = stub;
             std::mt19937 noise(7);
             bytes random(8u << 20);
             for (unsigned char& byte : random) {
                 byte = (unsigned char)noise();
             }
             write_file(f.folder / "app" / "noise.bin", random);
             write_file(f.folder / "app" / "zeros.bin", std::string());
             fs::resize_file(f.folder / "app" / "zeros.bin", 1ull << 40);
         },
         {"writing", "progress", "refused: the package reached the 4 GiB a Windows executable must stay under",
          "the files do not compress enough to fit; pack fewer files"}},
        {"a good run starts writing after every check",
         [](packing_fixture& f) {
             f.request.splash = f.folder / "splash.png";
             write_file(f.folder / "splash.png", one_pixel_png);
         },
         {"writing", "progress"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packing_fixture f;
        c.prepare(f);
        std::vector<std::string> log = run_and_log(f.request);
        // A piece that starts with the kind matches the start of the next
        // event; a bare piece must be found in the event before it.
        size_t at = 0;
        for (const std::string& piece : c.events) {
            bool kind = piece.find(':') != std::string::npos || piece == "writing" || piece == "progress";
            if (kind) {
                ASSERT_LT(at, log.size()) << "missing " << piece;
                EXPECT_EQ(log[at].compare(0, piece.size(), piece), 0) << log[at];
                at++;
            } else {
                ASSERT_GT(at, 0u);
                EXPECT_NE(log[at - 1].find(piece), std::string::npos) << log[at - 1];
            }
        }
        EXPECT_EQ(at, log.size()) << "then " << log.back();
        bool refused = log.back().compare(0, 8, "refused:") == 0 || log.back().compare(0, 6, "usage:") == 0;
        EXPECT_EQ(fs::exists(f.request.output), !refused);
        // Nothing left beside the output but what the test put there.
        for (const fs::directory_entry& entry : fs::directory_iterator(f.folder.path())) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "app" || name == "out.exe" || name == "bad.png" || name == "splash.png" ||
                        name == "stub.exe")
                << name;
        }
    }
}

TEST(Packager, EachRequestedResourceIsWhereTheLauncherAndWindowsReadIt)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    packing_fixture f;
    write_file(f.folder / "splash.png", one_pixel_png);
    write_file(f.folder / "two.ico", ico_of(2));
    f.request.splash = f.folder / "splash.png";
    f.request.icon = f.folder / "two.ico";
    f.request.no_sweep = true;
    f.request.cache = true;
    f.request.has_version = true;
    f.request.version.file_version = version_number{1, 2, 3, 4};
    f.request.version.strings = {{"ProductName", "P"}};
    pack(f.request, {});
    resource_set first = resources_of(f.request.output);
    const struct {
        uint16_t type;
        uint16_t name;
        uint16_t language;
    } expected[] = {
        {rt_rcdata, attached_data_resource_id, 0},
        {rt_rcdata, splash_resource_id, 0},
        {rt_rcdata, cache_settings_resource_id, 0},
        {rt_rcdata, no_sweep_resource_id, 0},
        {rt_icon, 1, version_language},
        {rt_icon, 2, version_language},
        {rt_group_icon, icon_group_id, version_language},
        {rt_version, version_resource_id, version_language},
    };
    for (const auto& e : expected) {
        const resource* found = first.find(e.type, e.name);
        ASSERT_NE(found, nullptr) << e.type << "/" << e.name;
        EXPECT_EQ(found->language, resource_key(e.language)) << e.type << "/" << e.name;
    }
    EXPECT_EQ(bytes_of(*first.find(rt_rcdata, splash_resource_id)), one_pixel_png);
    EXPECT_EQ(bytes_of(*first.find(rt_rcdata, no_sweep_resource_id)), bytes{0});

    // Packed again with a stub that has that package's icon (the package
    // without its packed files: a package itself is refused as a stub)
    // and a one-image icon: the old icon's second image goes with its
    // group, or it would stay in the executable under an id no group names.
    pe_resource_editor with_icon(f.request.output);
    with_icon.resources().remove(rt_rcdata, attached_data_resource_id);
    with_icon.write(f.folder / "stub-with-icon.exe");
    pack_request again = f.request;
    again.stub = f.folder / "stub-with-icon.exe";
    again.output = f.folder / "again.exe";
    write_file(f.folder / "one.ico", ico_of(1));
    again.icon = f.folder / "one.ico";
    pack(again, {});
    resource_set second = resources_of(again.output);
    EXPECT_NE(second.find(rt_icon, 1), nullptr);
    EXPECT_EQ(second.find(rt_icon, 2), nullptr);
}

// --unpack-progress: the default adds nothing, so the package is the one a
// run without the option writes; off and line are one byte of resource 37.
TEST(Packager, UnpackProgressIsResource37OnlyWhenNotTheDefault)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    packing_fixture f;
    pack(f.request, {});
    const bytes plain = read_file(f.request.output);
    const struct {
        unpack_progress mode;
        std::optional<bytes> stored;
    } cases[] = {
        {unpack_progress_auto, std::nullopt},
        {unpack_progress_off, bytes{1}},
        {unpack_progress_line, bytes{2}},
    };
    for (const auto& c : cases) {
        pack_request request = f.request;
        request.unpack_display = c.mode;
        request.output = f.folder / ("mode" + std::to_string((int)c.mode) + ".exe");
        pack(request, {});
        resource_set resources = resources_of(request.output);
        const resource* found = resources.find(rt_rcdata, unpack_progress_resource_id);
        if (!c.stored) {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(read_file(request.output), plain) << "the default changes the package";
            continue;
        }
        ASSERT_NE(found, nullptr) << (int)c.mode;
        EXPECT_EQ(found->language, resource_key(0));
        EXPECT_EQ(bytes_of(*found), *c.stored);
    }
}

#ifdef ONEFILE_DEFAULT_STUB_FOLDER
TEST(Packager, WithoutAStubTakesTheLaunchersOfItsBuildTree)
{
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "console");
        packing_fixture f;
        f.request.stub = fs::u8path(ONEFILE_DEFAULT_STUB_FOLDER) / (windowed ? "launcher-windowed.exe" : "launcher.exe");
        pack(f.request, {});
        pack_request found = f.request;
        found.stub.reset();
        found.windowed = windowed;
        found.output = f.folder / "found.exe";
        pack(found, {});
        EXPECT_EQ(read_file(found.output), read_file(f.request.output));
    }
}
#endif
