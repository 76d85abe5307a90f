// The folders a cache keeps beside its published one (cache/leftovers.cpp):
// an older content's folder goes once nobody holds it, and a folder that is
// not ours at the published name is neither used nor moved.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cache_test {

TEST_F(LinuxCache, AnOlderContentGoesOnceNobodyHoldsIt)
{
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        std::error_code ignored;
        fs::remove_all(cache_home / "onefile", ignored);
        ASSERT_EQ(start(1).unpack_calls, 1);
        // A copy of the old version still running holds its folder.
        int hold = open(published(1).c_str(), O_RDONLY | O_DIRECTORY);
        if (held) {
            ASSERT_EQ(flock(hold, LOCK_SH), 0);
        }
        ASSERT_EQ(start(2).unpack_calls, 1);
        EXPECT_EQ(fs::exists(published(1)), held);
        if (held) {
            expect_packed_content(published(1));
        }
        close(hold);
        start(2);
        EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(2)});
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
