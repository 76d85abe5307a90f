// The cache folders' names: what each launcher writes, and what it does
// with each name it finds in the product folder.
#include "launcher/common/cache_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char digest[] = "0123456789abcdef0123456789abcdef";
const char other[] = "fedcba9876543210fedcba9876543210";

TEST(CacheNames, StagingAndRetiredNamesCarryTheOwnerTag)
{
    char tag[64];
    ASSERT_TRUE(onefile::write_owner_tag(tag, sizeof tag, 4242, 134000000000000001ull));
    EXPECT_STREQ(tag, "-4242-134000000000000001");
    ASSERT_TRUE(onefile::write_owner_tag(tag, sizeof tag, 0, UINT64_MAX));
    EXPECT_STREQ(tag, "-0-18446744073709551615");

    char name[128];
    ASSERT_TRUE(onefile::write_staging_name(name, sizeof name, digest, "-1-2"));
    EXPECT_EQ(std::string(name), std::string(digest) + ".staging-1-2");
    // A retired name keeps the first 32 characters of the folder's.
    std::string staging = std::string(digest) + ".staging-1-2";
    ASSERT_TRUE(onefile::write_retired_name(name, sizeof name, staging.c_str(), "-7-8", 3));
    EXPECT_EQ(std::string(name), std::string(digest) + ".retired-7-8-3");

    wchar_t wide[128];
    ASSERT_TRUE(onefile::write_retired_name(wide, 128, L"0123456789abcdef0123456789abcdef", L"-1-2", 0));
    EXPECT_EQ(std::wstring(wide), L"0123456789abcdef0123456789abcdef.retired-1-2-0");
}

TEST(CacheNames, NamesThatDoNotFitAreRefused)
{
    // 32 + 8 + 4 characters and the NUL.
    char name[44];
    EXPECT_FALSE(onefile::write_staging_name(name, sizeof name, digest, "-1-2"));
    char fits[45];
    EXPECT_TRUE(onefile::write_staging_name(fits, sizeof fits, digest, "-1-2"));
    char tag[8];
    EXPECT_FALSE(onefile::write_owner_tag(tag, sizeof tag, 1234, 5678));
}

TEST(CacheNames, EachFolderGetsItsAction)
{
    struct Case {
        std::string name;
        onefile::cache_leftover_action action;
    };
    const std::string d = digest;
    const std::string o = other;
    const Case cases[] = {
        {d, onefile::leave_folder},
        {o, onefile::retire_folder_now},
        {d + ".staging-1-2", onefile::retire_current_staging},
        {o + ".staging-1-2", onefile::retire_folder_now},
        {o + ".retired-1-2-0", onefile::remove_retired_folder},
        {d + ".retired-1-2-0", onefile::remove_retired_folder},
        // Not the shapes the launchers give: left alone.
        {d + ".staging", onefile::leave_folder},
        {d + ".retired", onefile::leave_folder},
        {d + ".other-1", onefile::leave_folder},
        {d + "x", onefile::leave_folder},
        {d.substr(0, 31), onefile::leave_folder},
        {"0123456789ABCDEF0123456789abcdef", onefile::leave_folder},
        {"onefile-cache.lock", onefile::leave_folder},
        {"", onefile::leave_folder},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onefile::cache_leftover_action_for(c.name.c_str(), digest), c.action) << c.name;
        std::wstring wide(c.name.begin(), c.name.end());
        EXPECT_EQ(onefile::cache_leftover_action_for(wide.c_str(), L"0123456789abcdef0123456789abcdef"), c.action)
            << c.name;
    }
    // Without a current content, no published folder is kept and no staging
    // folder is this content's.
    EXPECT_EQ(onefile::cache_leftover_action_for<char>(digest, nullptr), onefile::retire_folder_now);
    EXPECT_EQ(onefile::cache_leftover_action_for<char>((std::string(digest) + ".staging-1").c_str(), nullptr),
              onefile::retire_folder_now);
}

}  // namespace
