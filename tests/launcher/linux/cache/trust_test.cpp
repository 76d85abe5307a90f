// Whom the cache trusts (cache/trust.cpp): the cache is used only through
// folders that only the user or root can change, reached as the template
// and the environment name them (cache/place.cpp).
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cache_test {

// Folders on the way to the product folder, and whether the cache is used.
struct trust_case {
    // Shown by SCOPED_TRACE when a row fails.
    const char* name;
    // Changes folders under the fixture's base. It may also repoint cache_home, folder_template or
    // the environment, so that published() names where the start is expected to publish.
    std::function<void(LinuxCache& test)> arrange;
    // True: start must return cache_ready and unpack once into published(). False: cache_not_used
    // with no unpack at all.
    bool used;
    // Set where a folder must belong to uid 65534, which only root can arrange; such rows are
    // skipped for other users.
    bool needs_root;
};

// Rows run in turn in one test, each from a freshly reset cache home, so a row's folders never
// carry over into the next.
TEST_F(LinuxCache, UsesTheCacheOnlyThroughFoldersOthersCannotChange)
{
    const fs::path elsewhere = base / "elsewhere";
    // Only the first row leaves the fixture's folders as they are; each other row changes one
    // folder on the way from the start folder to the product folder.
    const trust_case cases[] = {
        {"folders made where missing", [](LinuxCache&) {}, true, false},
        {"a folder on the way writable by others",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile");
             // 0777 without the sticky bit lets others rename entries of onefile, so the whole
             // cache is refused, not just that folder.
             chmod((t.cache_home / "onefile").c_str(), 0777);
         },
         false, false},
        {"the product folder writable by its group",
         [](LinuxCache& t) {
             fs::create_directories(t.product());
             // Group write on the product folder alone is enough to refuse the cache.
             chmod(t.product().c_str(), 0770);
         },
         false, false},
        {"a link on the way, to a private folder",
         [elsewhere](LinuxCache& t) {
             fs::create_directory(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             // onefile itself is a link. It is refused even though its target is private to the
             // user.
             fs::create_directory_symlink(elsewhere, t.cache_home / "onefile");
         },
         false, false},
        {"the start folder reached through a link",
         [elsewhere](LinuxCache& t) {
             fs::create_directory(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             // Here the start folder named by XDG_CACHE_HOME is itself the link, and this row
             // expects the cache to be used. Only links below the start folder are refused.
             setenv("XDG_CACHE_HOME", (t.base / "cache-link").c_str(), 1);
             fs::create_directory_symlink(elsewhere, t.base / "cache-link");
             t.cache_home = t.base / "cache-link";
         },
         true, false},
        {"the start folder missing",
         [](LinuxCache& t) {
             // A start folder that does not exist yet is made, and the cache is used.
             t.cache_home = t.base / "new-cache";
             setenv("XDG_CACHE_HOME", t.cache_home.c_str(), 1);
         },
         true, false},
        {"a relative XDG_CACHE_HOME: HOME's .cache",
         [](LinuxCache& t) {
             // A relative XDG_CACHE_HOME is ignored in favour of HOME's .cache, which this row
             // expects to be made.
             setenv("XDG_CACHE_HOME", "relative/cache", 1);
             setenv("HOME", t.base.c_str(), 1);
             t.cache_home = t.base / ".cache";
         },
         true, false},
        {"root's sticky folder passed to a folder of ours",
         [](LinuxCache& t) {
             fs::create_directory(t.base / "sticky");
             // 01777: shared but sticky. This row needs root so that the sticky folder belongs to
             // root; the folders made below it are the user's.
             chmod((t.base / "sticky").c_str(), 01777);
             setenv("TMPDIR", (t.base / "sticky").c_str(), 1);
             t.folder_template = u"{TEMP}\\onefile\\Product\\{DIGEST}";
             t.cache_home = t.base / "sticky";
         },
         true, true},
        {"root's sticky folder passed to another user's",
         [](LinuxCache& t) {
             fs::create_directories(t.base / "sticky" / "onefile");
             chmod((t.base / "sticky").c_str(), 01777);
             // Same sticky folder, but the next folder belongs to uid 65534, so the cache is
             // refused.
             chown((t.base / "sticky" / "onefile").c_str(), 65534, 65534);
             setenv("TMPDIR", (t.base / "sticky").c_str(), 1);
             t.folder_template = u"{TEMP}\\onefile\\Product\\{DIGEST}";
             t.cache_home = t.base / "sticky";
         },
         false, true},
        {"the product folder in a sticky folder itself",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile" / "Product");
             // A sticky product folder is refused: the row expects cache_not_used even though the
             // folders above it are private.
             chmod((t.cache_home / "onefile" / "Product").c_str(), 01777);
         },
         false, false},
        {"a folder on the way owned by another user",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile");
             chmod((t.cache_home / "onefile").c_str(), 0755);
             // 0755 is not writable by others, yet a folder on the way owned by another user is
             // still refused.
             chown((t.cache_home / "onefile").c_str(), 65534, 65534);
         },
         false, true},
    };
    // Kept so each row starts from the fixture's own start folder and template, whatever the last
    // row's arrange changed.
    const fs::path original_home = cache_home;
    const std::u16string original_template = folder_template;
    for (const trust_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        std::error_code ignored;
        // Clears every folder any row's arrange can make, including the links and the sticky
        // folder.
        for (const char* leftover : {"cache", "cache-link", "new-cache", ".cache", "elsewhere", "sticky"}) {
            fs::remove_all(base / leftover, ignored);
        }
        // The start folder is made again as 0700, so only the row's own change differs from a
        // private tree.
        fs::create_directory(original_home);
        chmod(original_home.c_str(), 0700);
        cache_home = original_home;
        folder_template = original_template;
        setenv("XDG_CACHE_HOME", original_home.c_str(), 1);
        c.arrange(*this);
        // Defaults: digest 1 and the current template.
        start_result result = start();
        // A refusal must come before any unpacking, so unpack_calls is 0 whenever the cache is not
        // used.
        EXPECT_EQ(result.outcome, c.used ? cache_ready : cache_not_used);
        EXPECT_EQ(result.unpack_calls, c.used ? 1 : 0);
        if (c.used) {
            EXPECT_EQ(result.folder, published().string());
            expect_packed_content(published());
        }
    }
}

} // namespace cache_test
