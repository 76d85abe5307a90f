// Where the per-run folder goes (launcher/linux/run_folder/parent.cpp): the
// temporary folder when its entries cannot be renamed by others, else the
// runtime folder, else the cache's runs folder, else the temporary folder
// all the same. Run against real folders with the variables set per case.
#include "launcher/linux/run_folder/parent.h"

#include "launcher/linux/base/state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const variables[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};

void make_folder(const fs::path& path, mode_t mode)
{
    fs::create_directories(path);
    chmod(path.c_str(), mode);
}

struct parent_case {
    const char* name;
    // Makes the folders under base and sets the variables.
    std::function<void(const fs::path& base)> arrange;
    // The folder chosen, under base ("/tmp" for the system's own).
    std::string chosen;
    bool needs_root;
};

class LinuxParent : public ::testing::Test {
protected:
    fs::path base;
    std::vector<std::pair<std::string, std::string>> saved;

    void SetUp() override
    {
        for (const char* name : variables) {
            const char* value = getenv(name);
            saved.push_back({name, value != nullptr ? value : std::string(1, '\0')});
        }
        char pattern[] = "/tmp/onefile-linux-parent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
    }

    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value == std::string(1, '\0')) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

TEST_F(LinuxParent, ThePerRunFolderGoesWhereOthersCannotRenameIt)
{
    const parent_case cases[] = {
        {"a private temporary folder, named with a trailing '/'",
         [](const fs::path& b) {
             make_folder(b / "temp", 0700);
             setenv("TMPDIR", (b / "temp/").c_str(), 1);
         },
         "temp", false},
        {"a sticky shared temporary folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 01777);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
         },
         "temp", false},
        {"a readable but not writable temporary folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0755);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
         },
         "temp", false},
        {"a relative TMPDIR: /tmp",
         [](const fs::path&) { setenv("TMPDIR", "relative/temp", 1); },
         "/tmp", false},
        {"shared, not sticky: the runtime folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", false},
        {"writable by its group: the runtime folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0770);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", false},
        {"another user's private temporary folder: the runtime folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0700);
             chown((b / "temp").c_str(), 65534, 65534);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", true},
        {"runtime folder shared too: the cache's runs, made",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "runtime", 0777);
             make_folder(b / "cache", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "cache/onefile/runs", false},
        {"a relative XDG_CACHE_HOME: HOME's .cache, made",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "home", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_CACHE_HOME", "relative/cache", 1);
             setenv("HOME", (b / "home").c_str(), 1);
         },
         "home/.cache/onefile/runs", false},
        {"a link at the cache's onefile: not followed, the temporary folder after all",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "cache", 0700);
             make_folder(b / "elsewhere", 0700);
             fs::create_directory_symlink(b / "elsewhere", b / "cache" / "onefile");
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "temp", false},
        {"the cache's runs shared: the temporary folder after all",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "cache" / "onefile" / "runs", 0700);
             chmod((b / "cache" / "onefile" / "runs").c_str(), 0777);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "temp", false},
    };
    for (const parent_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(base)) {
            fs::remove_all(entry.path(), ignored);
        }
        for (const char* name : variables) {
            unsetenv(name);
        }
        c.arrange(base);
        launcher = linux_launcher_record{};
        ASSERT_TRUE(choose_unpack_parent());
        ASSERT_TRUE(launcher.parent_open);
        std::string expected = c.chosen[0] == '/' ? c.chosen : (base / c.chosen).string();
        EXPECT_EQ(std::string(launcher.parent_path), expected);
        // The descriptor is the folder of that name, and a private one
        // where the launcher made it.
        struct stat named;
        struct stat opened;
        ASSERT_EQ(stat(expected.c_str(), &named), 0);
        ASSERT_EQ(fstat(launcher.parent_fd, &opened), 0);
        EXPECT_EQ(named.st_ino, opened.st_ino);
        EXPECT_NE(fcntl(launcher.parent_fd, F_GETFD) & FD_CLOEXEC, 0);
        if (c.chosen.size() > 5 && c.chosen.compare(c.chosen.size() - 5, 5, "/runs") == 0) {
            EXPECT_EQ(named.st_mode & 07777, 0700u);
        }
        close(launcher.parent_fd);
    }
}

} // namespace
