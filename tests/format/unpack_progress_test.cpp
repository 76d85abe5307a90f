// Resource 37: what the packer writes reads back as written, and a table of
// damaged or unknown settings, each refused (the launcher then keeps its
// default).
#include "format/unpack_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using onefile::unpack_progress;

TEST(UnpackProgress, ReadsBackWhatWasWritten)
{
    struct stored {
        unpack_progress mode;
        unsigned char byte;  // the package format: fixed here
    } cases[] = {
        {onefile::unpack_progress_off, 1},
        {onefile::unpack_progress_line, 2},
    };
    for (const stored& c : cases) {
        unsigned char bytes[onefile::unpack_progress_size] = {0xEE};
        onefile::make_unpack_progress(bytes, c.mode);
        EXPECT_EQ(bytes[0], c.byte);
        unpack_progress read = onefile::unpack_progress_auto;
        ASSERT_TRUE(onefile::read_unpack_progress(bytes, sizeof bytes, &read)) << (int)c.mode;
        EXPECT_EQ(read, c.mode);
    }
}

TEST(UnpackProgress, RefusesDamagedOrUnknownSettings)
{
    struct damage {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"the default stored", {0}},
        {"unknown value", {3}},
        {"high value", {0xFF}},
        {"a byte too many", {1, 0}},
        {"two known values", {2, 2}},
    };
    for (const damage& c : cases) {
        unpack_progress read = onefile::unpack_progress_line;
        EXPECT_FALSE(onefile::read_unpack_progress(c.bytes.data(), c.bytes.size(), &read)) << c.what;
        EXPECT_EQ(read, onefile::unpack_progress_line) << c.what << ": left as it was";
    }
}

} // namespace
