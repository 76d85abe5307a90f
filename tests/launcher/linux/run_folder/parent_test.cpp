// Where the per-run folder goes (launcher/linux/run_folder/parent.cpp): the
// temporary folder when neither its entries nor those of a folder above it
// can be renamed by others, else the runtime folder, else the cache's runs
// folder, else nowhere (and nothing made). Run against real folders with
// the variables set per case.
#include "launcher/linux/run_folder/parent.h"

#include "launcher/linux/base/state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every variable the choice reads. Each is saved by SetUp and unset before each row, so a row sees
// only what it sets itself.
const char* const variables[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};

// Only the last folder gets the mode. Folders made on the way keep create_directories' default, so
// rows that want a shared folder above chmod it separately.
void make_folder(const fs::path& path, mode_t mode)
{
    fs::create_directories(path);
    chmod(path.c_str(), mode);
}

// One way of laying out folders and variables, and where the per-run folder must then go.
struct parent_case {
    const char* name;
    // Makes the folders under base and sets the variables.
    std::function<void(const fs::path& base)> arrange;
    // The folder chosen, under base ("/tmp" for the system's own); empty
    // for none.
    std::string chosen;
    // Set where a folder must belong to uid 65534; skipped unless running as root.
    bool needs_root;
};

// Every path under base with its mode: what a choice that fails must leave
// as it was.
std::vector<std::string> tree(const fs::path& base)
{
    // lstat rather than stat, so a link is recorded as a link and its target's mode never stands
    // in for it. The full st_mode includes the type bits, so a folder swapped for a file or link
    // would also change the result.
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
        struct stat status;
        lstat(entry.path().c_str(), &status);
        paths.push_back(entry.path().string() + " " + std::to_string(status.st_mode));
    }
    // Sorted so the comparison does not depend on the directory iteration order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Gives each test a scratch base from mkdtemp and restores the variables afterwards.
class LinuxParent : public ::testing::Test {
protected:
    fs::path base;
    std::vector<std::pair<std::string, std::string>> saved;

    void SetUp() override
    {
        // A string holding only a NUL marks an unset variable. No environment value can contain a
        // NUL, so this keeps unset apart from a variable set to "".
        for (const char* name : variables) {
            const char* value = getenv(name);
            saved.push_back({name, value != nullptr ? value : std::string(1, '\0')});
        }
        // mkdtemp makes the folder with mode 0700, under /tmp.
        char pattern[] = "/tmp/onefile-linux-parent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
    }

    // Restores the variables first: unset the ones marked unset, set the rest back.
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

// Each row is checked both ways. A choice must name the expected folder and hold it open; a
// refusal must leave parent_open false and the tree under base as it was.
TEST_F(LinuxParent, ThePerRunFolderGoesWhereOthersCannotRenameIt)
{
    // Order of fallback across rows: TMPDIR, then XDG_RUNTIME_DIR, then XDG_CACHE_HOME (or HOME's
    // .cache) plus onefile/runs, then nothing.
    const parent_case cases[] = {
        {"a private temporary folder, named with a trailing '/'",
         [](const fs::path& b) {
             make_folder(b / "temp", 0700);
             // The expected path is base/"temp" without the slash, so the trailing '/' is dropped
             // from the chosen path.
             setenv("TMPDIR", (b / "temp/").c_str(), 1);
         },
         "temp", false},
        {"a sticky shared temporary folder",
         [](const fs::path& b) {
             // Sticky and shared is accepted: others cannot rename entries they do not own.
             make_folder(b / "temp", 01777);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
         },
         "temp", false},
        {"a readable but not writable temporary folder",
         [](const fs::path& b) {
             // Only the owner can write here (0755), so others cannot rename its entries, and it
             // is chosen.
             make_folder(b / "temp", 0755);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
         },
         "temp", false},
        {"a relative TMPDIR: /tmp",
         [](const fs::path&) { setenv("TMPDIR", "relative/temp", 1); },
         "/tmp", false},
        {"shared, not sticky: the runtime folder",
         [](const fs::path& b) {
             // 0777 without the sticky bit lets others rename entries, so the runtime folder is
             // chosen instead.
             make_folder(b / "temp", 0777);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", false},
        {"writable by its group: the runtime folder",
         [](const fs::path& b) {
             // Group write alone also refuses the temporary folder.
             make_folder(b / "temp", 0770);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", false},
        {"another user's private temporary folder: the runtime folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0700);
             // Private but owned by uid 65534: refused, so the next place is chosen.
             chown((b / "temp").c_str(), 65534, 65534);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", true},
        {"runtime folder shared too: the cache's runs, made",
         [](const fs::path& b) {
             // Both temporary and runtime folders are shared, so the choice falls to
             // XDG_CACHE_HOME. Its onefile/runs is made and checked below to be 0700.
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
             // A relative XDG_CACHE_HOME is ignored, and HOME's .cache/onefile/runs is made
             // instead.
             setenv("XDG_CACHE_HOME", "relative/cache", 1);
             setenv("HOME", (b / "home").c_str(), 1);
         },
         "home/.cache/onefile/runs", false},
        {"a link at the cache's onefile: not followed, no folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "cache", 0700);
             make_folder(b / "elsewhere", 0700);
             // onefile is a link to a private folder. It is not followed, nothing is made in its
             // target, and with nothing else left no folder is chosen.
             fs::create_directory_symlink(b / "elsewhere", b / "cache" / "onefile");
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "", false},
        {"the cache's runs shared: no folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             // runs exists already but is then opened to others (0777). It is refused as found,
             // not changed, so the tree stays the same.
             make_folder(b / "cache" / "onefile" / "runs", 0700);
             chmod((b / "cache" / "onefile" / "runs").c_str(), 0777);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "", false},
        {"a private temporary folder in a shared one: the runtime folder",
         [](const fs::path& b) {
             // temp is private, but its parent lets others rename entries, so temp itself could be
             // replaced; the runtime folder is chosen instead.
             make_folder(b / "shared" / "temp", 0700);
             chmod((b / "shared").c_str(), 0777);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "shared" / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", false},
        {"a private runtime folder in a shared one: the cache's runs",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "shared" / "runtime", 0700);
             // The same rule refuses the runtime folder, so the choice falls to the cache's runs.
             chmod((b / "shared").c_str(), 0777);
             make_folder(b / "cache", 0700);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "shared" / "runtime").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "cache").c_str(), 1);
         },
         "cache/onefile/runs", false},
        {"a private temporary folder in a shared one, nothing else: no folder",
         [](const fs::path& b) {
             make_folder(b / "shared" / "temp", 0700);
             chmod((b / "shared").c_str(), 0777);
             setenv("TMPDIR", (b / "shared" / "temp").c_str(), 1);
             // no-cache does not exist, and HOME is unset by the loop. A missing cache folder is
             // not made, so no folder is chosen and nothing appears under base.
             setenv("XDG_CACHE_HOME", (b / "no-cache").c_str(), 1);
         },
         "", false},
        {"a home in a shared folder: nothing made in it, no folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             make_folder(b / "shared" / "home", 0700);
             chmod((b / "shared").c_str(), 0777);
             setenv("TMPDIR", (b / "temp").c_str(), 1);
             // HOME's .cache would have to be made inside a folder others can rename entries of,
             // so nothing is made there.
             setenv("HOME", (b / "shared" / "home").c_str(), 1);
         },
         "", false},
        {"a shared temporary folder reached through a link of the user's: no folder",
         [](const fs::path& b) {
             make_folder(b / "temp", 0777);
             // The link belongs to the user, but the folder it resolves to is shared and not
             // sticky, so no folder is chosen.
             fs::create_directory_symlink(b / "temp", b / "temp-link");
             setenv("TMPDIR", (b / "temp-link").c_str(), 1);
             setenv("XDG_CACHE_HOME", (b / "no-cache").c_str(), 1);
         },
         "", false},
        {"a private temporary folder reached through a link: the folder, by its own path",
         [](const fs::path& b) {
             make_folder(b / "temp", 0700);
             // The link is resolved before judging, and the chosen path is the real folder's, not
             // the link's.
             fs::create_directory_symlink(b / "temp", b / "temp-link");
             setenv("TMPDIR", (b / "temp-link").c_str(), 1);
         },
         "temp", false},
        {"a private temporary folder of another user's in a shared one: the runtime folder",
         [](const fs::path& b) {
             make_folder(b / "shared" / "temp", 0700);
             chmod((b / "shared").c_str(), 0777);
             // Both refusals at once: a shared parent and another user's folder; the runtime
             // folder wins.
             chown((b / "shared" / "temp").c_str(), 65534, 65534);
             make_folder(b / "runtime", 0700);
             setenv("TMPDIR", (b / "shared" / "temp").c_str(), 1);
             setenv("XDG_RUNTIME_DIR", (b / "runtime").c_str(), 1);
         },
         "runtime", true},
    };
    // Rows share one base, so each begins by clearing it.
    for (const parent_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        std::error_code ignored;
        // Removes base's contents but not base itself, so base keeps the mode and owner mkdtemp
        // gave it.
        for (const fs::directory_entry& entry : fs::directory_iterator(base)) {
            fs::remove_all(entry.path(), ignored);
        }
        for (const char* name : variables) {
            unsetenv(name);
        }
        c.arrange(base);
        // choose_unpack_parent works on the global launcher record, so each row starts from an
        // empty one.
        launcher = linux_launcher_record{};
        // Snapshot taken after arrange, so a refused choice can be shown to have made and changed
        // nothing.
        std::vector<std::string> before = tree(base);
        bool chosen = choose_unpack_parent();
        ASSERT_EQ(chosen, !c.chosen.empty());
        if (!chosen) {
            EXPECT_FALSE(launcher.parent_open);
            EXPECT_EQ(tree(base), before);
            continue;
        }
        ASSERT_TRUE(launcher.parent_open);
        // Relative expectations name folders under base; "/tmp" is the only absolute one.
        std::string expected = c.chosen[0] == '/' ? c.chosen : (base / c.chosen).string();
        EXPECT_EQ(std::string(launcher.parent_path), expected);
        // The descriptor is the folder of that name, and a private one
        // where the launcher made it.
        struct stat named;
        struct stat opened;
        ASSERT_EQ(stat(expected.c_str(), &named), 0);
        ASSERT_EQ(fstat(launcher.parent_fd, &opened), 0);
        // Same inode: the descriptor held is the very folder at the chosen path, not something
        // reached by another name.
        EXPECT_EQ(named.st_ino, opened.st_ino);
        // Close-on-exec, so a child started later does not inherit the parent folder's descriptor.
        EXPECT_NE(fcntl(launcher.parent_fd, F_GETFD) & FD_CLOEXEC, 0);
        // Only rows ending in "/runs" name folders the launcher made itself, and only those must
        // be 0700. The size check keeps compare within the string.
        if (c.chosen.size() > 5 && c.chosen.compare(c.chosen.size() - 5, 5, "/runs") == 0) {
            EXPECT_EQ(named.st_mode & 07777, 0700u);
        }
        // Closed here because the next row overwrites the launcher record and would otherwise lose
        // the descriptor.
        close(launcher.parent_fd);
    }
}

} // namespace
