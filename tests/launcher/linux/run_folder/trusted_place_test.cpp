// Judging a folder from `/` down (launcher/linux/run_folder/trusted_place.cpp):
// every folder on the way counts, a link on the way is refused (the path
// given is one already resolved), and a failure names the first folder
// that failed.
#include "launcher/linux/run_folder/trusted_place.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// One folder to judge, how it is laid out, and where judging must stop.
struct place_case {
    const char* name;
    // Makes the folders under base.
    std::function<void(const fs::path& base)> arrange;
    // The folder judged, under base.
    const char* judged;
    // The first folder that fails, under base; empty when it passes.
    const char* failed;
    // Set where a folder must belong to uid 65534; skipped unless running as root.
    bool needs_root;
};

// Only the last folder gets the mode; folders made on the way keep create_directories' default.
void make_folder(const fs::path& path, mode_t mode)
{
    fs::create_directories(path);
    chmod(path.c_str(), mode);
}

// base comes from mkdtemp under /tmp, so every judged path also runs through / and /tmp before
// reaching the row's own folders.
class LinuxTrustedPlace : public ::testing::Test {
protected:
    fs::path base;

    void SetUp() override
    {
        char pattern[] = "/tmp/onefile-linux-place-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

// Each row judges one folder with nothing made. A pass must return an open descriptor to that
// folder; a failure must return -1 and report how much of the path was judged when it failed.
TEST_F(LinuxTrustedPlace, JudgesEveryFolderFromTheRootDown)
{
    const place_case cases[] = {
        {"private all the way", [](const fs::path& b) { make_folder(b / "a" / "b", 0700); }, "a/b", "", false},
        {"sticky and shared on the way",
         [](const fs::path& b) {
             make_folder(b / "a" / "b", 0700);
             // A shared folder on the way passes when it is sticky.
             chmod((b / "a").c_str(), 01777);
         },
         "a/b", "", false},
        {"shared, not sticky, on the way",
         [](const fs::path& b) {
             make_folder(b / "a" / "b", 0700);
             // The same folder without the sticky bit fails, and the failure is reported at a, not
             // at b.
             chmod((b / "a").c_str(), 0777);
         },
         "a/b", "a", false},
        {"writable by the group at the end",
         [](const fs::path& b) { make_folder(b / "a" / "b", 0770); }, "a/b", "a/b", false},
        {"the first of two shared folders named",
         [](const fs::path& b) {
             // a and a/b/c are both 0777, while b keeps its default mode. The failure names a, the
             // first failing folder counted from the root.
             make_folder(b / "a" / "b" / "c", 0777);
             chmod((b / "a").c_str(), 0777);
         },
         "a/b/c", "a", false},
        {"a link on the way, to a private folder",
         [](const fs::path& b) {
             make_folder(b / "real" / "b", 0700);
             // a is a link to a private folder. The link itself fails, whatever its target.
             fs::create_directory_symlink(b / "real", b / "a");
         },
         "a/b", "a", false},
        {"another user's folder on the way",
         [](const fs::path& b) {
             make_folder(b / "a" / "b", 0700);
             chmod((b / "a").c_str(), 0755);
             // 0755 keeps others from writing, but a folder owned by uid 65534 still fails.
             chown((b / "a").c_str(), 65534, 65534);
         },
         "a/b", "a", true},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(base)) {
            fs::remove_all(entry.path(), ignored);
        }
        c.arrange(base);
        std::string judged = (base / c.judged).string();
        size_t failed_length = 0;
        // false: nothing missing is made. failed_length receives how many leading characters of
        // the path make up the folder that failed.
        int fd = open_trusted_place(judged.c_str(), false, &failed_length);
        // An empty expected failure means the folder must pass.
        if (c.failed[0] == 0) {
            ASSERT_GE(fd, 0);
            struct stat named;
            struct stat opened;
            ASSERT_EQ(stat(judged.c_str(), &named), 0);
            ASSERT_EQ(fstat(fd, &opened), 0);
            // Same inode: the descriptor is the judged folder itself.
            EXPECT_EQ(named.st_ino, opened.st_ino);
            // The descriptor is opened close-on-exec.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            // The prefix cut at failed_length must be exactly the failing folder's own path; for
            // the shared row that is base + "/a".
            EXPECT_EQ(judged.substr(0, failed_length), (base / c.failed).string());
        }
    }
}

// With making turned on, missing folders are made only where every folder above them passes.
TEST_F(LinuxTrustedPlace, MakesMissingFoldersOnlyBelowTrustedOnes)
{
    make_folder(base / "shared", 0777);
    size_t failed_length = 0;
    // shared fails, so nothing is made below it: x must not exist afterwards.
    EXPECT_EQ(open_trusted_place((base / "shared/x/y").c_str(), true, &failed_length), -1);
    // The reported length is that of base/shared, so the whole of that folder's path counts as
    // failed.
    EXPECT_EQ(failed_length, (base / "shared").string().size());
    EXPECT_FALSE(fs::exists(base / "shared" / "x"));

    // nullptr is accepted when the caller does not want the failure length.
    int fd = open_trusted_place((base / "mine/x/y").c_str(), true, nullptr);
    ASSERT_GE(fd, 0);
    close(fd);
    // Every folder made on the way gets mode 0700, not only the last one.
    for (const char* made : {"mine", "mine/x", "mine/x/y"}) {
        struct stat status;
        ASSERT_EQ(stat((base / made).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
}

// Links and a trailing '/' are resolved, and only an absolute path to an existing folder resolves.
TEST_F(LinuxTrustedPlace, ResolvesOnlyAbsoluteNamesOfFolders)
{
    make_folder(base / "real", 0700);
    fs::create_directory_symlink(base / "real", base / "link");
    close(open((base / "file").c_str(), O_WRONLY | O_CREAT, 0600));
    char resolved[PATH_MAX];
    // base/link/ resolves to base/real: the link is followed and the trailing slash dropped.
    ASSERT_TRUE(resolve_named_folder((base / "link/").c_str(), resolved));
    EXPECT_EQ(std::string(resolved), (base / "real").string());
    // Each of these is refused: a null name, a relative name, a file rather than a folder, and a
    // missing path.
    EXPECT_FALSE(resolve_named_folder(nullptr, resolved));
    EXPECT_FALSE(resolve_named_folder("relative", resolved));
    EXPECT_FALSE(resolve_named_folder((base / "file").c_str(), resolved));
    EXPECT_FALSE(resolve_named_folder((base / "missing").c_str(), resolved));
}

} // namespace
