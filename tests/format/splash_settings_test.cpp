// Resource 33: what the packer writes reads back as written, and a table of
// damaged or unknown resources, each refused (the launcher then keeps its
// default end of the splash).
#include "format/splash_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using onefile::splash_until;

std::vector<unsigned char> written(splash_until until)
{
    std::vector<unsigned char> bytes(onefile::splash_settings_size);
    onefile::make_splash_settings(bytes.data(), until);
    return bytes;
}

TEST(SplashSettings, ReadsBackWhatWasWritten)
{
    for (splash_until until : {onefile::splash_until_feedback, onefile::splash_until_window}) {
        std::vector<unsigned char> bytes = written(until);
        splash_until read = (splash_until)0x55;
        ASSERT_TRUE(onefile::read_splash_settings(bytes.data(), bytes.size(), &read)) << (int)until;
        EXPECT_EQ(read, until);
    }
    // The bytes themselves are the package format: fixed here.
    EXPECT_EQ(written(onefile::splash_until_window),
              (std::vector<unsigned char>{'O', 'F', 'S', 'P', 'L', 'S', 'H', '1', 1}));
}

TEST(SplashSettings, RefusesDamagedOrUnknownResources)
{
    const std::vector<unsigned char> good = written(onefile::splash_until_window);
    struct damage {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"magic only", {good.begin(), good.end() - 1}},
        {"a byte too many", [&] { auto b = good; b.push_back(0); return b; }()},
        {"other magic", [&] { auto b = good; b[0] = 'X'; return b; }()},
        {"later layout version", [&] { auto b = good; b[7] = '2'; return b; }()},
        {"unknown value", [&] { auto b = good; b[8] = 2; return b; }()},
        {"high value", [&] { auto b = good; b[8] = 0xFF; return b; }()},
    };
    for (const damage& c : cases) {
        splash_until read = onefile::splash_until_window;
        EXPECT_FALSE(onefile::read_splash_settings(c.bytes.data(), c.bytes.size(), &read)) << c.what;
    }
}

} // namespace
