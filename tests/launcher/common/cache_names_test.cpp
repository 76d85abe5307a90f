// The cache folders' names: what each launcher writes, and what it does
// with each name it finds in the product folder.
#include "launcher/common/cache_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both are 32 lowercase hex characters, the shape every folder name here starts with.
const char digest[] = "0123456789abcdef0123456789abcdef";
const char other[] = "fedcba9876543210fedcba9876543210";

TEST(CacheNames, StagingAndRetiredNamesCarryTheOwnerTag)
{
    char tag[64];
    // The tag is "-", the process id, "-", then the time, in decimal.
    ASSERT_TRUE(onefile::write_owner_tag(tag, sizeof tag, 4242, 134000000000000001ull));
    EXPECT_STREQ(tag, "-4242-134000000000000001");
    ASSERT_TRUE(onefile::write_owner_tag(tag, sizeof tag, 0, UINT64_MAX));
    // UINT64_MAX gives the widest time, 20 digits.
    EXPECT_STREQ(tag, "-0-18446744073709551615");

    char name[128];
    ASSERT_TRUE(onefile::write_staging_name(name, sizeof name, digest, "-1-2"));
    EXPECT_EQ(std::string(name), std::string(digest) + ".staging-1-2");
    // A retired name keeps the first 32 characters of the folder's.
    std::string staging = std::string(digest) + ".staging-1-2";
    // The retired name takes the first 32 characters of the staging name, then ".retired", the new
    // tag, "-" and the count 3.
    ASSERT_TRUE(onefile::write_retired_name(name, sizeof name, staging.c_str(), "-7-8", 3));
    EXPECT_EQ(std::string(name), std::string(digest) + ".retired-7-8-3");

    wchar_t wide[128];
    // The wide form takes its buffer size in units.
    ASSERT_TRUE(onefile::write_retired_name(wide, 128, L"0123456789abcdef0123456789abcdef", L"-1-2", 0));
    EXPECT_EQ(std::wstring(wide), L"0123456789abcdef0123456789abcdef.retired-1-2-0");
}

TEST(CacheNames, NamesThatDoNotFitAreRefused)
{
    // 32 + 8 + 4 characters and the NUL.
    char name[44];
    // A size of 44 leaves no room for the NUL, while 45 fits.
    EXPECT_FALSE(onefile::write_staging_name(name, sizeof name, digest, "-1-2"));
    char fits[45];
    EXPECT_TRUE(onefile::write_staging_name(fits, sizeof fits, digest, "-1-2"));
    char tag[8];
    // "-1234-5678" needs 10 characters and the NUL, more than 8.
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
        // Each case must get the same action from the narrow form and the wide form.
        EXPECT_EQ(onefile::cache_leftover_action_for(c.name.c_str(), digest), c.action) << c.name;
        std::wstring wide(c.name.begin(), c.name.end());
        EXPECT_EQ(onefile::cache_leftover_action_for(wide.c_str(), L"0123456789abcdef0123456789abcdef"), c.action)
            << c.name;
    }
    // Without a current content, no published folder is kept and no staging
    // folder is this content's.
    EXPECT_EQ(onefile::cache_leftover_action_for<char>(digest, nullptr), onefile::retire_folder_now);
    // A staging name with no current digest is retired too.
    EXPECT_EQ(onefile::cache_leftover_action_for<char>((std::string(digest) + ".staging-1").c_str(), nullptr),
              onefile::retire_folder_now);
}

// What a start does with a listing: first every other version is weighed
// by its last use, then each entry gets its action, as both launchers do.
std::vector<std::string> retired_by(const std::vector<std::pair<std::string, uint64_t>>& listing)
{
    // kept starts zeroed, meaning no version is kept yet.
    onefile::kept_versions<char> kept = {};
    for (const auto& entry : listing) {
        // The first pass weighs only other versions. The second pass asks for each entry's action
        // only once every version has been weighed, so listing order cannot change the result.
        if (onefile::is_other_version(entry.first.c_str(), digest)) {
            onefile::consider_version(&kept, entry.first.c_str(), entry.second);
        }
    }
    std::vector<std::string> retired;
    for (const auto& entry : listing) {
        // Only folders to retire now are collected, in listing order.
        if (onefile::cache_leftover_action_for(entry.first.c_str(), digest, kept) == onefile::retire_folder_now) {
            retired.push_back(entry.first);
        }
    }
    return retired;
}

TEST(CacheNames, TheCurrentVersionAndTheOneUsedLastAreKept)
{
    const std::string d = digest;
    const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const std::string c = "cccccccccccccccccccccccccccccccc";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint64_t>> listing;
        std::vector<std::string> retired;
    };
    // For example, with b, a and c all at time 4, c has the largest digest and stays, so b and a
    // are retired in listing order.
    const Case cases[] = {
        {"the current version alone", {{d, 5}}, {}},
        {"one other version stays, however old", {{d, 5}, {a, 1}}, {}},
        {"of two others, the one used last stays", {{a, 1}, {d, 5}, {b, 9}}, {a}},
        {"in any listing order", {{b, 9}, {a, 1}, {d, 5}}, {a}},
        {"the current one never counts against the others", {{d, 0}, {a, 7}, {b, 8}, {c, 6}}, {a, c}},
        {"without the current one published, one other stays", {{a, 3}, {c, 4}, {b, 2}}, {a, b}},
        {"equal times go to the larger digest", {{b, 4}, {a, 4}, {c, 4}}, {b, a}},
        {"an unknown last use (0) is the oldest", {{a, 0}, {b, 1}}, {a}},
        // Staging folders of other contents are no versions: always retired,
        // and never take the place kept for a version.
        {"a staging folder of another content", {{c + ".staging-1-2", 99}, {a, 1}}, {c + ".staging-1-2"}},
        {"what is no version is left alone", {{"onefile-cache.lock", 99}, {d + ".staging-1-2", 99}, {a, 1}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retired_by(c.listing), c.retired) << c.what;
    }
}

TEST(CacheNames, KeptVersionsWorkOnWideNames)
{
    const wchar_t* current = L"0123456789abcdef0123456789abcdef";
    const wchar_t* older = L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const wchar_t* newer = L"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    onefile::kept_versions<wchar_t> kept = {};
    // Neither the current digest nor a retired folder's name counts as another version.
    EXPECT_FALSE(onefile::is_other_version(current, current));
    EXPECT_FALSE(onefile::is_other_version(L"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.retired-1-2-3", current));
    ASSERT_TRUE(onefile::is_other_version(newer, current));
    onefile::consider_version(&kept, newer, 134000000000000002ull);
    onefile::consider_version(&kept, older, 134000000000000001ull);
    // The newer version was considered first, and the older one's earlier time does not take its
    // place.
    EXPECT_EQ(onefile::cache_leftover_action_for(newer, current, kept), onefile::leave_folder);
    EXPECT_EQ(onefile::cache_leftover_action_for(older, current, kept), onefile::retire_folder_now);
    EXPECT_EQ(onefile::cache_leftover_action_for(current, current, kept), onefile::leave_folder);
}

}  // namespace
