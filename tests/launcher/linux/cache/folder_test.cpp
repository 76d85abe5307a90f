// The --cache sequence (cache/folder.cpp), run natively against real
// folders: a first start publishes, a later one runs without unpacking, an
// interrupted unpack leaves nothing, and a start that loses the race to
// publish runs from the winner's folder. Each case is a sequence of starts,
// as separate runs of the stub would be.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include "format/cache_settings.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cache_test {

TEST_F(LinuxCache, FirstStartPublishesAndLaterStartsRunWithoutUnpacking)
{
    start_result first = start(1, {}, false);
    ASSERT_EQ(first.outcome, cache_ready);
    EXPECT_EQ(first.unpack_calls, 1);
    EXPECT_EQ(first.folder, published().string());
    EXPECT_EQ(first.program, (published() / "app").string());
    expect_packed_content(published());
    EXPECT_EQ(fs::file_size(published() / ".onefile-complete"), (uintmax_t)onefile::completion_record_size);
    struct stat status;
    ASSERT_EQ(stat(published().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Held while the program runs, by a descriptor the child inherits.
    EXPECT_TRUE(folder_is_locked(published()));
    EXPECT_EQ(fcntl(run.hold_fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(run.folder_fd, F_GETFD) & FD_CLOEXEC, 0);
    close_cache(&run);
    EXPECT_FALSE(folder_is_locked(published()));
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});

    start_result second = start();
    ASSERT_EQ(second.outcome, cache_ready);
    EXPECT_EQ(second.unpack_calls, 0);
    EXPECT_EQ(second.folder, published().string());
}

TEST_F(LinuxCache, AnInterruptedUnpackLeavesNothing)
{
    unpack_context interrupted;
    interrupted.interrupt = true;
    EXPECT_EQ(start(1, interrupted).outcome, cache_failed);
    EXPECT_EQ(product_entries(), std::vector<std::string>{});
    EXPECT_EQ(start().unpack_calls, 1);
}

TEST_F(LinuxCache, WhenAnotherStartPublishesFirstItsFolderIsUsed)
{
    // The other start runs from beginning to end while this one unpacks.
    unpack_context racing;
    racing.meanwhile = [this] {
        pid_t other = fork();
        if (other == 0) {
            unpack_context own;
            std::vector<unsigned char> settings = make_settings(1, folder_template);
            cache_run other_run;
            cache_outcome outcome = open_cache(settings.data(), settings.size(), "/opt/products/Product",
                                               write_packed_files, &own, &other_run);
            if (outcome == cache_ready) {
                close_cache(&other_run);
            }
            _exit(outcome == cache_ready && other_run.folder_path == published().string() ? 0 : 1);
        }
        int status = 0;
        waitpid(other, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    start_result result = start(1, racing, false);
    ASSERT_EQ(result.outcome, cache_ready);
    struct stat theirs;
    ASSERT_EQ(stat(published().c_str(), &theirs), 0);
    EXPECT_EQ(result.folder, published().string());
    struct stat held;
    ASSERT_EQ(fstat(run.hold_fd, &held), 0);
    EXPECT_EQ(held.st_ino, theirs.st_ino);
    close_cache(&run);
    // Theirs stays; this start's staging folder is gone.
    struct stat after;
    ASSERT_EQ(stat(published().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, theirs.st_ino);
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
}

} // namespace cache_test
