// What a second start checks before it runs from the published folder: the
// packed files' sizes and kinds (cache/check.cpp, through packed_files),
// their contents once per boot (cache/verify.cpp, cache/boot.cpp), the
// completion record (cache/record.cpp) and the folder's own mode. A folder
// that fails is moved aside and unpacked afresh.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <sys/stat.h>

namespace cache_test {

// What happens to a published folder between two starts, and whether the
// second start must unpack afresh.
struct tamper_case {
    const char* name;
    // folder: the published folder; outside: a folder out of the cache.
    std::function<void(const fs::path& folder, const fs::path& outside)> tamper;
    bool next_boot;
    bool unpacks_again;
};

TEST_F(LinuxCache, ASecondStartChecksWhatItRunsFrom)
{
    const tamper_case cases[] = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, false, false},
        {"nothing changed, another boot", [](const fs::path&, const fs::path&) {}, true, false},
        {"a file the program added", [](const fs::path& f, const fs::path&) { write_text(f / "lib" / "new.log", "x"); }, false,
         false},
        {"a file resized", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "read me, longer"); }, false, true},
        {"a file removed", [](const fs::path& f, const fs::path&) { fs::remove(f / "lib" / "deep" / "empty.bin"); }, false, true},
        // Contents are read back once per boot only.
        {"a byte changed, same boot", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "READ me"); }, false,
         false},
        {"a byte changed, another boot", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "READ me"); }, true,
         true},
        {"the completion record removed", [](const fs::path& f, const fs::path&) { fs::remove(f / ".onefile-complete"); }, false,
         true},
        // The link's own size is its target's length: 7, as "read me".
        {"a file replaced by a link of its size to one of its content",
         [](const fs::path& f, const fs::path&) {
             write_text(f / ".." / ".." / "x", "read me");
             fs::remove(f / "readme");
             fs::create_symlink("../../x", f / "readme");
         },
         false, true},
        {"the empty file replaced by a pipe",
         [](const fs::path& f, const fs::path&) {
             fs::remove(f / "lib" / "deep" / "empty.bin");
             mkfifo((f / "lib" / "deep" / "empty.bin").c_str(), 0600);
         },
         false, true},
        {"a packed folder replaced by a link",
         [](const fs::path& f, const fs::path& outside) {
             fs::rename(f / "lib", outside / "lib-elsewhere");
             fs::create_directory_symlink(outside / "lib-elsewhere", f / "lib");
         },
         false, true},
        {"the folder opened to its group", [](const fs::path& f, const fs::path&) { chmod(f.c_str(), 0750); }, false, true},
    };
    for (const tamper_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(cache_home / "onefile", ignored);
        fs::remove_all(base / "outside", ignored);
        fs::create_directory(base / "outside");
        write_text(base / "boot_id", boot_one);
        ASSERT_EQ(start().unpack_calls, 1);
        c.tamper(published(), base / "outside");
        if (c.next_boot) {
            write_text(base / "boot_id", boot_two);
        }
        start_result second = start();
        ASSERT_EQ(second.outcome, cache_ready);
        EXPECT_EQ(second.unpack_calls, c.unpacks_again ? 1 : 0);
        EXPECT_EQ(second.folder, published().string());
        if (c.unpacks_again) {
            expect_packed_content(published());
            // The damaged folder was moved aside, and deleted at the end.
            EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
        }
        // What this start checked or wrote counts for the rest of the boot.
        EXPECT_EQ(start().unpack_calls, 0);
    }
}

} // namespace cache_test
