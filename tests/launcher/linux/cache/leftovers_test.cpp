// The folders a cache keeps beside its published one (cache/leftovers.cpp):
// the two versions used last stay, an older content's folder goes once
// nobody holds it, and a folder that is not ours at the published name is
// neither used nor moved.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace cache_test {

// A folder's last use, set as a start long ago would have set it (2001 and
// on), so that which version was used last never hangs on the clock.
static void set_last_use(const fs::path& folder, time_t seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

static time_t last_use(const fs::path& folder)
{
    struct stat status;
    return stat(folder.c_str(), &status) == 0 ? status.st_mtim.tv_sec : 0;
}

const time_t long_ago = 1000000000;

TEST_F(LinuxCache, TwoVersionsStartedInTurnBothStay)
{
    ASSERT_EQ(start(1).unpack_calls, 1);
    ASSERT_EQ(start(2).unpack_calls, 1);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(start(1).unpack_calls, 0);
        EXPECT_EQ(start(2).unpack_calls, 0);
    }
    EXPECT_EQ(product_entries(), (std::vector<std::string>{digest_text(1), digest_text(2)}));

    // A start that runs from a published folder marks it as used now.
    set_last_use(published(1), long_ago);
    set_last_use(published(2), long_ago + 1000);
    EXPECT_EQ(start(1).unpack_calls, 0);
    EXPECT_GT(last_use(published(1)), long_ago + 1000);
    // The third version retires the one used least recently.
    EXPECT_EQ(start(3).unpack_calls, 1);
    EXPECT_EQ(product_entries(), (std::vector<std::string>{digest_text(1), digest_text(3)}));
}

TEST_F(LinuxCache, AnOlderContentGoesOnceNobodyHoldsIt)
{
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        std::error_code ignored;
        fs::remove_all(cache_home / "onefile", ignored);
        ASSERT_EQ(start(1).unpack_calls, 1);
        set_last_use(published(1), long_ago);
        // A copy of the old version still running holds its folder.
        int hold = open(published(1).c_str(), O_RDONLY | O_DIRECTORY);
        if (held) {
            ASSERT_EQ(flock(hold, LOCK_SH), 0);
        }
        ASSERT_EQ(start(2).unpack_calls, 1);
        set_last_use(published(2), long_ago + 1000);
        ASSERT_EQ(start(3).unpack_calls, 1);
        EXPECT_EQ(fs::exists(published(1)), held);
        if (held) {
            expect_packed_content(published(1));
        }
        close(hold);
        start(3);
        EXPECT_EQ(product_entries(), (std::vector<std::string>{digest_text(2), digest_text(3)}));
    }
}

TEST_F(LinuxCache, AFolderOfAnotherUserAtThePublishedNameIsLeftAlone)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    fs::create_directories(published());
    chmod(published().c_str(), 0700);
    write_text(published() / "planted", "theirs");
    chown(published().c_str(), 65534, 65534);

    start_result result = start(1, {}, false);
    ASSERT_EQ(result.outcome, cache_ready);
    EXPECT_EQ(result.unpack_calls, 1);
    // Runs from a staging folder of its own, removed at the end.
    EXPECT_NE(result.folder, published().string());
    EXPECT_EQ(fs::path(result.folder).parent_path(), product());
    expect_packed_content(result.folder);
    close_cache(&run);
    EXPECT_FALSE(fs::exists(result.folder));
    EXPECT_EQ(read_text(published() / "planted"), "theirs");
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
}

} // namespace cache_test
