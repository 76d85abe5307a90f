// The boot a completion record names: the same across one boot's starts,
// another after a restart.
#include "launcher/windows/cache/boot.h"

#include <gtest/gtest.h>

namespace {

const uint64_t second = 10000000;  // FILETIME units
const uint64_t day = 86400 * second;

uint64_t counted(uint32_t counter)
{
    return boot_identity_from_counter(counter);
}

TEST(BootIdentity, IsTheMomentTheMachineStarted)
{
    uint64_t booted = 133000000000000000ull;
    EXPECT_EQ(boot_identity_from(booted + 5 * second, 5000), booted);
    EXPECT_EQ(boot_identity_from(booted + 30 * day, 30ull * 86400 * 1000), booted);
    // A clock set before the tick count's start names no boot.
    EXPECT_EQ(boot_identity_from(1000, 5000), 0u);
}

TEST(BootIdentity, StartsOfOneBootAgreeAndARestartDiffers)
{
    uint64_t booted = 133000000000000000ull;
    const struct {
        uint64_t recorded;
        uint64_t current;
        bool same;
    } cases[] = {
        {booted, booted, true},
        {booted, booted + second / 50, true},  // tick resolution
        {booted + 2 * second, booted, true},   // clock adjusted since
        {booted, booted + 60 * second, false}, // restarted a minute later
        {booted + 60 * second, booted, false}, // a clock set back since
        {0, booted, false},                    // record that named no boot
        // The system's boot counter, where it has one.
        {counted(41), counted(41), true},
        {counted(41), counted(42), false},     // restarted
        {counted(0), counted(0), true},        // a counter may start at 0
        {counted(0xFFFFFFFF), counted(0), false},
        // A counter and a clock never name one boot, whatever their numbers.
        {counted(41), booted, false},
        {booted, counted(41), false},
        {counted(41), 41, false},
        {41, counted(41), false},
        {counted(41), 0, false},
        {0, counted(0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_same_boot(c.recorded, c.current), c.same) << c.recorded << " " << c.current;
    }
}

// Any date a clock identity can name lies below the counter identities.
TEST(BootIdentity, ClockIdentitiesOfRealDatesAreNoCounterIdentities)
{
    const uint64_t year_30000 = 8962000000000000000ull;  // FILETIME count, about
    for (uint64_t now : {133000000000000000ull, year_30000}) {
        uint64_t identity = boot_identity_from(now, 1000);
        EXPECT_LT(identity, counted(0)) << now;
        EXPECT_TRUE(is_same_boot(identity, boot_identity_from(now + second, 2000))) << now;
    }
}

TEST(BootIdentity, ThisProcessReadsItsBootTwiceAlike)
{
    uint64_t first = current_boot_identity();
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(is_same_boot(first, current_boot_identity()));
}

} // namespace
