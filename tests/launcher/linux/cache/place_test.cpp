// Where a cache folder is (cache/place.cpp): templates, their tokens and
// both separators, or that the cache is not used.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <stdlib.h>
#include "launcher/linux/cache/place.h"

namespace cache_test {

// Each row resolves one template against the same environment and program path. A row with a null
// root must be refused, and for every accepted row the published path is the product path, a slash
// and the digest.
TEST(LinuxCachePlace, TemplatesExpandAsOnWindowsWithBothSeparators)
{
    const std::string digest = digest_text(1);
    scoped_environment environment;
    // The trailing slash here is not kept: rows expect the root "/home/u/.cache" without it.
    setenv("XDG_CACHE_HOME", "/home/u/.cache/", 1);
    setenv("HOME", "/home/u", 1);
    setenv("TMPDIR", "/var/tmp", 1);
    struct place_case {
        const char* folder_template;
        const char* root;     // nullptr: refused
        const char* product;
    };
    // Tokens match in any case ({CACHE_DIR}, {cache_dir}, {Digest}), and either separator becomes
    // '/'. {PROGRAM_BASE} takes the program path without its extension, so "/opt/My App.Exe" gives
    // "opt/My App". A leading separator gives root "/". The refused rows cover "..", a template
    // not ending in {DIGEST}, {PID}, {PROGRAM_BASE} first, text glued to a token, a drive letter
    // and an unclosed token.
    const place_case cases[] = {
        {"{CACHE_DIR}\\onefile\\P\\{DIGEST}", "/home/u/.cache", "/home/u/.cache/onefile/P"},
        {"{cache_dir}/onefile/P/{Digest}", "/home/u/.cache", "/home/u/.cache/onefile/P"},
        {"{HOME}\\.apps\\P\\{DIGEST}", "/home/u", "/home/u/.apps/P"},
        {"{TEMP}\\P\\{DIGEST}", "/var/tmp", "/var/tmp/P"},
        {"{CACHE_DIR}\\{DIGEST}", "/home/u/.cache", "/home/u/.cache"},
        {"\\opt\\cache\\{DIGEST}", "/", "/opt/cache"},
        {"{CACHE_DIR}\\{PROGRAM_BASE}\\{DIGEST}", "/home/u/.cache", "/home/u/.cache/opt/My App"},
        {"{CACHE_DIR}\\..\\P\\{DIGEST}", nullptr, nullptr},
        {"{CACHE_DIR}\\P\\other", nullptr, nullptr},
        {"{CACHE_DIR}\\{PID}\\{DIGEST}", nullptr, nullptr},
        {"{PROGRAM_BASE}\\{DIGEST}", nullptr, nullptr},
        {"{HOME}x\\P\\{DIGEST}", nullptr, nullptr},
        {"C:\\cache\\{DIGEST}", nullptr, nullptr},
        {"{CACHE_DIR}\\P\\{DIGEST", nullptr, nullptr},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.folder_template);
        cache_place place;
        // The program path only matters to the {PROGRAM_BASE} row.
        bool resolved = resolve_cache_place(c.folder_template, digest.c_str(), "/opt/My App.Exe", &place);
        ASSERT_EQ(resolved, c.root != nullptr);
        if (resolved) {
            EXPECT_STREQ(place.root, c.root);
            EXPECT_STREQ(place.product_path, c.product);
            EXPECT_EQ(place.published_path, std::string(c.product) + "/" + digest);
        }
    }
    // With XDG_CACHE_HOME unset, {CACHE_DIR} falls back to HOME's .cache: "/home/u" gives
    // "/home/u/.cache/P".
    unsetenv("XDG_CACHE_HOME");
    cache_place place;
    ASSERT_TRUE(resolve_cache_place("{CACHE_DIR}\\P\\{DIGEST}", digest.c_str(), "/x", &place));
    EXPECT_STREQ(place.product_path, "/home/u/.cache/P");
}

} // namespace cache_test
