// The sweep's shared rules: the grace hour, the mark's content and name,
// and what a removal walk keeps for last.
#include "launcher/common/sweep_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SweepRules, OnlyWhatIsAnHourOldOrMoreIsPastTheGrace)
{
    // At ten million ticks per second, 36,000,000,000 ticks is 3600 seconds, and now is an
    // arbitrary point far from zero so now - hour cannot wrap.
    const uint64_t hour = 36000000000ull;
    const uint64_t now = 134000000000000000ull;
    struct Case {
        uint64_t made_at;
        bool past;
    };
    // The boundary is inclusive: exactly one hour old is past, one tick younger is not, and a
    // made_at after now, up to UINT64_MAX, is never past.
    const Case cases[] = {
        {now - hour, true},     {now - hour - 1, true}, {now - hour + 1, false}, {now, false},
        {now + 1, false},       {0, true},              {UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onefile::is_past_sweep_grace(c.made_at, now), c.past) << now - c.made_at;
    }
    EXPECT_EQ(onefile::sweep_grace_ticks, hour);
}

TEST(SweepRules, TheMarkIsExactlyItsBytesAndItsName)
{
    std::string mark(onefile::run_mark_content, onefile::run_mark_size);
    // The read capacity is one byte beyond the mark, room to see a file longer than the mark,
    // which the check below with an extra "x" rejects.
    EXPECT_EQ(onefile::mark_read_capacity, mark.size() + 1);
    EXPECT_TRUE(onefile::is_run_mark_content(mark.data(), mark.size()));
    EXPECT_FALSE(onefile::is_run_mark_content((mark + "x").data(), mark.size() + 1));
    EXPECT_FALSE(onefile::is_run_mark_content(mark.data(), mark.size() - 1));
    std::string changed = mark;
    // Flipping bit 0x20 of a single byte must also fail, so the content match is byte for byte.
    changed[3] ^= 0x20;
    EXPECT_FALSE(onefile::is_run_mark_content(changed.data(), changed.size()));

    std::string name = onefile::run_mark_name;
    EXPECT_TRUE(onefile::is_run_mark_name(name.data(), name.size()));
    EXPECT_FALSE(onefile::is_run_mark_name(name.data(), name.size() - 1));
    EXPECT_FALSE(onefile::is_run_mark_name((name + "x").data(), name.size() + 1));
    EXPECT_FALSE(onefile::is_run_mark_name("ONEFILE-RUN.MARK", 16)) << "Linux names are exact";
}

TEST(SweepRules, AWalkKeepsOnlyTheRootsMarkForLast)
{
    // Only the pair (0, true) is kept for last; a nonzero first argument or a false second one is
    // not.
    EXPECT_TRUE(onefile::walk_keeps_for_last(0, true));
    EXPECT_FALSE(onefile::walk_keeps_for_last(1, true));
    EXPECT_FALSE(onefile::walk_keeps_for_last(0, false));
}

}  // namespace
