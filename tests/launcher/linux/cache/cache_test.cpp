// The Linux stub's cache (launcher/linux/cache), run natively against
// real folders: section 29 comes from the packer's own writer, the hashes
// from the packer's XXH64, and a fake unpack writes a small table of files.
// Each case is a sequence of starts, as separate runs of the stub would be.
#include "launcher/linux/cache/boot.h"
#include "launcher/linux/cache/folder.h"
#include "launcher/linux/cache/place.h"
#include "pack/package/cache_settings.h"
#include "pack/package/xxh64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One entry of the fake package. make_settings hashes content under name, and write_packed_files
// writes content at name after utf8 turns it into a relative path.
struct packed_file {
    std::u16string name;  // '\' between folders, as in a package
    std::string content;
};

// The program first, files in folders, an empty file.
const std::vector<packed_file> packed_files = {
    {u"app", "#!/bin/sh\necho packed\n"},
    {u"lib\\data.txt", "some data the program reads"},
    {u"lib\\deep\\empty.bin", ""},
    {u"readme", "read me"},
};

// The two boot identities the fixture writes to its boot_id file. Writing boot_two over boot_one
// between starts stands for a reboot. Each keeps its trailing newline, which the boot test passes
// in as part of the text.
const char boot_one[] = "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c11\n";
const char boot_two[] = "0c9d5e21-77aa-4f00-8b3e-5d2c7e9f1a42\n";

// Casts each UTF-16 unit to one char and turns '\' into '/', so u"lib\\deep\\empty.bin" becomes
// "lib/deep/empty.bin". The cast keeps names as written only while they are ASCII, as all of
// packed_files are.
std::string utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += c == u'\\' ? '/' : (char)c;
    }
    return out;
}

// Reads the whole file as bytes, with no newline translation, so a comparison with packed content
// is exact.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates before writing, so a shorter text replaces a longer one entirely. The stream is a
// temporary and is closed at the end of the statement, so the bytes are on disk before the next
// start runs.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The fake unpack: every packed file, relative to the folder's descriptor.
struct unpack_context {
    int calls = 0;
    bool interrupt = false;
    // Runs inside the unpack, before the files are written.
    std::function<void()> meanwhile;
};

// Has the unpack callback's shape: the cache hands over the new folder's descriptor and the opaque
// pointer it was given. calls is counted before meanwhile and interrupt, so an interrupted unpack
// still shows as one unpack. Returning false is the unpack failing.
bool write_packed_files(int folder_fd, void* raw)
{
    unpack_context* context = (unpack_context*)raw;
    context->calls++;
    if (context->meanwhile) {
        context->meanwhile();
    }
    if (context->interrupt) {
        return false;
    }
    for (const packed_file& file : packed_files) {
        std::string name = utf8(file.name);
        // Creates each parent folder in turn by cutting at every '/': for "lib/deep/empty.bin"
        // that is "lib", then "lib/deep". mkdirat's result is ignored, so a folder already made
        // for an earlier file, such as "lib", is not an error.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            mkdirat(folder_fd, name.substr(0, slash).c_str(), 0700);
        }
        // O_EXCL and O_NOFOLLOW make the open fail if anything, including a link, already sits at
        // the name. The unpack therefore only succeeds in a folder that starts empty.
        int out = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
        // For the empty file, write is asked for 0 bytes and returns 0, which equals the size, so
        // it counts as written.
        if (out < 0 || write(out, file.content.data(), file.content.size()) != (ssize_t)file.content.size()) {
            return false;
        }
        close(out);
    }
    return true;
}

// Builds the settings bytes with the packer's own writer: one entry per packed file with its name
// and size, an XXH64 hash of each content, and a digest made from content_version. Version 1 fills
// the digest with bytes 0x10, 0x11 and so on, and version 2 with 0x20, 0x21 and so on. Two
// versions therefore get different digests, and the tests expect different published folder names.
std::vector<unsigned char> make_settings(unsigned char content_version, const std::u16string& folder_template)
{
    std::vector<onefile::package_entry> entries;
    std::vector<uint64_t> hashes;
    for (const packed_file& file : packed_files) {
        onefile::package_entry entry;
        entry.name = file.name;
        entry.size = file.content.size();
        entries.push_back(entry);
        onefile::xxh64 hash;
        hash.update((const unsigned char*)file.content.data(), file.content.size());
        hashes.push_back(hash.finish());
    }
    onefile::package_digest digest;
    for (size_t i = 0; i < digest.size(); i++) {
        digest[i] = (unsigned char)(content_version * 16 + i);
    }
    return onefile::build_cache_settings(entries, digest, folder_template, hashes);
}

// Spells the same bytes make_settings puts in the digest as lowercase hex, two characters a byte.
// Version 1 gives "101112131415161718191a1b1c1d1e1f", the name the tests expect for the published
// folder.
std::string digest_text(unsigned char content_version)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; i++) {
        unsigned char byte = (unsigned char)(content_version * 16 + i);
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// The variables the cache reads, put back as they were at the end.
class scoped_environment {
public:
    // Records, for each variable, whether it was set at all as well as its value. The destructor
    // can then unset a variable that was absent instead of leaving it set to "".
    scoped_environment()
    {
        for (const char* name : {"XDG_CACHE_HOME", "HOME", "TMPDIR"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
    // Runs after the fixture's cases have changed XDG_CACHE_HOME, HOME or TMPDIR, so later tests
    // start from the process's own environment.
    ~scoped_environment()
    {
        for (const saved_variable& saved : saved_) {
            if (saved.set) {
                setenv(saved.name, saved.value.c_str(), 1);
            } else {
                unsetenv(saved.name);
            }
        }
    }

private:
    // name points at one of the string literals in the constructor, so it stays valid for the
    // object's life.
    struct saved_variable {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<saved_variable> saved_;
};

// What a start saw.
struct start_result {
    // outcome, unpack_calls, folder and program are all taken right after open_cache, before any
    // close_cache.
    cache_outcome outcome;
    // How many times write_packed_files ran during this start: 0 when an existing folder was used.
    int unpack_calls;
    std::string folder;
    std::string program;
};

// Each test gets a fresh temporary tree under /tmp, its own XDG_CACHE_HOME and its own boot_id
// file, and the environment is restored afterwards.
class LinuxCache : public ::testing::Test {
public:
    fs::path base;
    // Where published folders are expected. Trust cases repoint it, together with the environment,
    // so that product() and published() follow.
    fs::path cache_home;
    // {CACHE_DIR} resolves from XDG_CACHE_HOME and {DIGEST} becomes digest_text, so published() is
    // cache_home/onefile/Product/<digest>.
    std::u16string folder_template = u"{CACHE_DIR}\\onefile\\Product\\{DIGEST}";
    // Keeps every settings buffer that start passes to open_cache alive until the test ends, not
    // only for the call.
    std::vector<std::vector<unsigned char>> settings_kept;
    // Shared by all starts of a test. When start is asked not to close, a test inspects run's
    // descriptors and then calls close_cache itself.
    cache_run run;

    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
        char pattern[] = "/tmp/onefile-linux-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        cache_home = base / "cache";
        fs::create_directory(cache_home);
        // Mode 0700: the trust cases expect the cache to refuse folders on the way that others can
        // write.
        chmod(cache_home.c_str(), 0700);
        setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
        // boot_file is a member so that the c_str pointer given to cache_boot_id_path stays valid
        // for the whole test.
        boot_file = (base / "boot_id").string();
        cache_boot_id_path = boot_file.c_str();
        // Every test starts in the boot named by boot_one.
        write_text(boot_file, boot_one);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // Gives the owner full access to base before removing the tree. Both calls take an
        // error_code, so a failure does not throw out of TearDown.
        fs::permissions(base, fs::perms::owner_all, ignored);
        fs::remove_all(base, ignored);
    }

    // The folder that holds one published folder per digest, and the lock file that
    // product_entries skips.
    fs::path product() const { return cache_home / "onefile" / "Product"; }
    fs::path published(unsigned char version = 1) const { return product() / digest_text(version); }

    // One run of the stub: open, (the program would run here), close.
    start_result start(unsigned char version = 1, unpack_context context = {}, bool close = true)
    {
        // A new settings buffer for each start, so a start for version 2 differs from one for
        // version 1 only in its digest.
        settings_kept.push_back(make_settings(version, folder_template));
        const std::vector<unsigned char>& settings = settings_kept.back();
        // The program path is fixed, and context is the by-value copy. unpack_calls therefore
        // counts only this start's unpacks.
        cache_outcome outcome = open_cache(settings.data(), settings.size(), "/opt/products/Product",
                                           write_packed_files, &context, &run);
        // The paths are taken before close_cache, so the result can be checked after the run is
        // closed.
        start_result result = {outcome, context.calls, run.folder_path, run.program_path};
        // Only a ready run is closed. With close false the caller owns run until it calls
        // close_cache.
        if (outcome == cache_ready && close) {
            close_cache(&run);
        }
        return result;
    }

    // The product folder's entries but the lock file.
    std::vector<std::string> product_entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(product())) {
            std::string name = entry.path().filename().string();
            // Skips the lock file so that the tests compare only content folders. Moved-aside and
            // staging folders would show up here.
            if (name != "onefile-cache.lock") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Checks every packed file by name. symlink_status does not follow links, so a link or a pipe
    // at a file's name fails the check even if reading through it would give the right bytes.
    void expect_packed_content(const fs::path& folder) const
    {
        for (const packed_file& file : packed_files) {
            // A pipe or a link left where a file was would not be read.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / utf8(file.name)))) << utf8(file.name);
            EXPECT_EQ(read_text(folder / utf8(file.name)), file.content) << utf8(file.name);
        }
    }

private:
    scoped_environment environment;
    std::string boot_file;
};

// Tries a non-blocking exclusive flock through a new descriptor. flock locks belong to open file
// descriptions, so run's lock on another descriptor blocks this one even within the same process.
// The probe descriptor is closed, which drops any lock it did get.
bool folder_is_locked(const fs::path& folder)
{
    int probe = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    bool locked = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    return locked;
}

// First start, left open: one unpack, the program at "app" inside the published folder, the packed
// content, a completion record of the writer's size, and mode 0700.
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
    // Only the permission bits are compared. 07777 masks off the file-type bits of st_mode.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Held while the program runs, by a descriptor the child inherits.
    EXPECT_TRUE(folder_is_locked(published()));
    // hold_fd is not close-on-exec, so the child inherits it and keeps the lock. folder_fd is
    // close-on-exec, so the child does not get it.
    EXPECT_EQ(fcntl(run.hold_fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(run.folder_fd, F_GETFD) & FD_CLOEXEC, 0);
    // Closing the run drops the lock, and only the published folder remains besides the lock file.
    close_cache(&run);
    EXPECT_FALSE(folder_is_locked(published()));
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});

    // Same version and same boot: the published folder is used with no unpack.
    start_result second = start();
    ASSERT_EQ(second.outcome, cache_ready);
    EXPECT_EQ(second.unpack_calls, 0);
    EXPECT_EQ(second.folder, published().string());
}

// What happens to a published folder between two starts, and whether the
// second start must unpack afresh.
struct tamper_case {
    // Shown by SCOPED_TRACE when a case fails.
    const char* name;
    // folder: the published folder; outside: a folder out of the cache.
    std::function<void(const fs::path& folder, const fs::path& outside)> tamper;
    // When true, boot_two is written before the second start, so checks kept only for the current
    // boot are done again.
    bool next_boot;
    // Whether the second start must call the unpack again: 1 call when true, 0 when false.
    bool unpacks_again;
};

TEST_F(LinuxCache, ASecondStartChecksWhatItRunsFrom)
{
    // A file the program adds is tolerated. A changed size, a missing file, a missing record, a
    // link, a pipe or group access makes the cache unpack again. A same-sized byte change is
    // caught only on another boot.
    const tamper_case cases[] = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, false, false},
        {"nothing changed, another boot", [](const fs::path&, const fs::path&) {}, true, false},
        {"a file the program added", [](const fs::path& f, const fs::path&) { write_text(f / "lib" / "new.log", "x"); }, false,
         false},
        {"a file resized", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "read me, longer"); }, false, true},
        {"a file removed", [](const fs::path& f, const fs::path&) { fs::remove(f / "lib" / "deep" / "empty.bin"); }, false, true},
        // Contents are read back once per boot only.
        {"a byte changed, same boot", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "READ me"); }, false,
         false},
        {"a byte changed, another boot", [](const fs::path& f, const fs::path&) { write_text(f / "readme", "READ me"); }, true,
         true},
        {"the completion record removed", [](const fs::path& f, const fs::path&) { fs::remove(f / ".onefile-complete"); }, false,
         true},
        // The link's own size is its target's length: 7, as "read me".
        {"a file replaced by a link of its size to one of its content",
         [](const fs::path& f, const fs::path&) {
             // f/../.. is cache_home/onefile, and the link below, read from f, resolves to that
             // same x. The link's target text is 7 characters, so the link's own size matches
             // readme's 7 bytes.
             write_text(f / ".." / ".." / "x", "read me");
             fs::remove(f / "readme");
             fs::create_symlink("../../x", f / "readme");
         },
         false, true},
        {"the empty file replaced by a pipe",
         [](const fs::path& f, const fs::path&) {
             fs::remove(f / "lib" / "deep" / "empty.bin");
             // Mode 0600 and size 0, so the pipe differs from the empty file only in kind.
             mkfifo((f / "lib" / "deep" / "empty.bin").c_str(), 0600);
         },
         false, true},
        {"a packed folder replaced by a link",
         [](const fs::path& f, const fs::path& outside) {
             // The folder's content is kept but moved outside the cache, and a link to it is left
             // in its place.
             fs::rename(f / "lib", outside / "lib-elsewhere");
             // Reading through the link would still give every packed file, so only the check on
             // kinds can tell the difference.
             fs::create_directory_symlink(outside / "lib-elsewhere", f / "lib");
         },
         false, true},
        {"the folder opened to its group", [](const fs::path& f, const fs::path&) { chmod(f.c_str(), 0750); }, false, true},
    };
    // Each case begins with no cache and boot_one, so its first start always unpacks exactly once.
    for (const tamper_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(cache_home / "onefile", ignored);
        fs::remove_all(base / "outside", ignored);
        fs::create_directory(base / "outside");
        write_text(base / "boot_id", boot_one);
        ASSERT_EQ(start().unpack_calls, 1);
        c.tamper(published(), base / "outside");
        if (c.next_boot) {
            // Rewritten between the two starts, so only the second start sees the new boot.
            write_text(base / "boot_id", boot_two);
        }
        start_result second = start();
        ASSERT_EQ(second.outcome, cache_ready);
        // The second start runs from published() either way: either the checked folder or a fresh
        // unpack published under the same name.
        EXPECT_EQ(second.unpack_calls, c.unpacks_again ? 1 : 0);
        EXPECT_EQ(second.folder, published().string());
        if (c.unpacks_again) {
            expect_packed_content(published());
            // The damaged folder was moved aside, and deleted at the end.
            EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
        }
        // What this start checked or wrote counts for the rest of the boot.
        EXPECT_EQ(start().unpack_calls, 0);
    }
}

// When the unpack fails, the start fails and leaves only the lock file in the product folder. The
// next start finds nothing to reuse and unpacks once.
TEST_F(LinuxCache, AnInterruptedUnpackLeavesNothing)
{
    unpack_context interrupted;
    interrupted.interrupt = true;
    EXPECT_EQ(start(1, interrupted).outcome, cache_failed);
    EXPECT_EQ(product_entries(), std::vector<std::string>{});
    EXPECT_EQ(start().unpack_calls, 1);
}

// Folders on the way to the product folder, and whether the cache is used.
struct trust_case {
    const char* name;
    // Changes the folders and environment before the single start, through the fixture so it can
    // repoint cache_home and folder_template.
    std::function<void(LinuxCache& test)> arrange;
    // true: the start is expected to be ready after one unpack; false: cache_not_used with no
    // unpack.
    bool used;
    // Set for cases that chown a folder to uid 65534 or rely on root owning the sticky folder.
    // Such cases are skipped unless the test runs as root.
    bool needs_root;
};

// Each case rebuilds the start folder with mode 0700, arranges one condition, and expects the
// cache to be used or refused. A link at the start folder itself and a missing start folder are
// accepted. A link further down, or a folder that others can write or own, is refused.
TEST_F(LinuxCache, UsesTheCacheOnlyThroughFoldersOthersCannotChange)
{
    const fs::path elsewhere = base / "elsewhere";
    const trust_case cases[] = {
        {"folders made where missing", [](LinuxCache&) {}, true, false},
        {"a folder on the way writable by others",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile");
             chmod((t.cache_home / "onefile").c_str(), 0777);
         },
         false, false},
        {"the product folder writable by its group",
         [](LinuxCache& t) {
             fs::create_directories(t.product());
             chmod(t.product().c_str(), 0770);
         },
         false, false},
        {"a link on the way, to a private folder",
         [elsewhere](LinuxCache& t) {
             fs::create_directory(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             // The link target is private and ours, yet the case expects the cache to be refused
             // because the link sits below the start folder.
             fs::create_directory_symlink(elsewhere, t.cache_home / "onefile");
         },
         false, false},
        {"the start folder reached through a link",
         [elsewhere](LinuxCache& t) {
             fs::create_directory(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             // XDG_CACHE_HOME names the link itself, so the start folder is reached through it.
             setenv("XDG_CACHE_HOME", (t.base / "cache-link").c_str(), 1);
             fs::create_directory_symlink(elsewhere, t.base / "cache-link");
             t.cache_home = t.base / "cache-link";
         },
         true, false},
        {"the start folder missing",
         [](LinuxCache& t) {
             t.cache_home = t.base / "new-cache";
             // new-cache does not exist; the case expects the cache to create it and be used.
             setenv("XDG_CACHE_HOME", t.cache_home.c_str(), 1);
         },
         true, false},
        {"a relative XDG_CACHE_HOME: HOME's .cache",
         [](LinuxCache& t) {
             // A relative XDG_CACHE_HOME is expected to be ignored, with HOME/.cache used instead.
             setenv("XDG_CACHE_HOME", "relative/cache", 1);
             setenv("HOME", t.base.c_str(), 1);
             t.cache_home = t.base / ".cache";
         },
         true, false},
        {"root's sticky folder passed to a folder of ours",
         [](LinuxCache& t) {
             fs::create_directory(t.base / "sticky");
             // 01777 is world-writable with the sticky bit. The cache is expected to pass through
             // it when the next folder down belongs to the user.
             chmod((t.base / "sticky").c_str(), 01777);
             setenv("TMPDIR", (t.base / "sticky").c_str(), 1);
             t.folder_template = u"{TEMP}\\onefile\\Product\\{DIGEST}";
             t.cache_home = t.base / "sticky";
         },
         true, true},
        {"root's sticky folder passed to another user's",
         [](LinuxCache& t) {
             fs::create_directories(t.base / "sticky" / "onefile");
             chmod((t.base / "sticky").c_str(), 01777);
             // As root, this gives onefile to uid 65534, so the user running the test does not own
             // the folder the path continues into.
             chown((t.base / "sticky" / "onefile").c_str(), 65534, 65534);
             setenv("TMPDIR", (t.base / "sticky").c_str(), 1);
             t.folder_template = u"{TEMP}\\onefile\\Product\\{DIGEST}";
             t.cache_home = t.base / "sticky";
         },
         false, true},
        {"the product folder in a sticky folder itself",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile" / "Product");
             // The sticky bit does not help when it is on the product folder itself, so the cache
             // is expected to refuse.
             chmod((t.cache_home / "onefile" / "Product").c_str(), 01777);
         },
         false, false},
        {"a folder on the way owned by another user",
         [](LinuxCache& t) {
             fs::create_directories(t.cache_home / "onefile");
             chmod((t.cache_home / "onefile").c_str(), 0755);
             chown((t.cache_home / "onefile").c_str(), 65534, 65534);
         },
         false, true},
    };
    // Saved so that each case can undo the previous case's changes to cache_home and
    // folder_template.
    const fs::path original_home = cache_home;
    const std::u16string original_template = folder_template;
    for (const trust_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue;
        }
        std::error_code ignored;
        // Removes everything any case may have made, so cases do not depend on their order.
        for (const char* leftover : {"cache", "cache-link", "new-cache", ".cache", "elsewhere", "sticky"}) {
            fs::remove_all(base / leftover, ignored);
        }
        // Recreated with mode 0700 and put back in XDG_CACHE_HOME before arrange, so each case
        // starts from the fixture's own setup.
        fs::create_directory(original_home);
        chmod(original_home.c_str(), 0700);
        cache_home = original_home;
        folder_template = original_template;
        setenv("XDG_CACHE_HOME", original_home.c_str(), 1);
        c.arrange(*this);
        start_result result = start();
        EXPECT_EQ(result.outcome, c.used ? cache_ready : cache_not_used);
        // A refused cache must not unpack at all, so no files are written outside the cache
        // either.
        EXPECT_EQ(result.unpack_calls, c.used ? 1 : 0);
        if (c.used) {
            EXPECT_EQ(result.folder, published().string());
            expect_packed_content(published());
        }
    }
}

// In both passes, version 1 is published and then version 2 starts. With a shared lock held on
// version 1's folder, as a running copy would hold it, that folder survives the start of version 2
// and is removed by a later start once released.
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
        // A third start, after the lock is gone, is the one that removes version 1 in the held
        // pass.
        start(2);
        EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(2)});
    }
}

TEST_F(LinuxCache, AFolderOfAnotherUserAtThePublishedNameIsLeftAlone)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    // Made before any start, holding a planted file, then given to uid 65534, so the name is taken
    // by a folder the test user does not own.
    fs::create_directories(published());
    chmod(published().c_str(), 0700);
    write_text(published() / "planted", "theirs");
    chown(published().c_str(), 65534, 65534);

    start_result result = start(1, {}, false);
    ASSERT_EQ(result.outcome, cache_ready);
    EXPECT_EQ(result.unpack_calls, 1);
    // Runs from a staging folder of its own, removed at the end.
    EXPECT_NE(result.folder, published().string());
    // The staging folder is a sibling of the published name, inside the product folder.
    EXPECT_EQ(fs::path(result.folder).parent_path(), product());
    expect_packed_content(result.folder);
    close_cache(&run);
    // The staging folder goes away at close, while the other user's folder and its planted file
    // stay untouched.
    EXPECT_FALSE(fs::exists(result.folder));
    EXPECT_EQ(read_text(published() / "planted"), "theirs");
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
}

TEST_F(LinuxCache, WhenAnotherStartPublishesFirstItsFolderIsUsed)
{
    // The other start runs from beginning to end while this one unpacks.
    unpack_context racing;
    // Runs inside this start's unpack: a forked child does a whole open and close and publishes
    // first. This start then finds the name taken when it comes to publish.
    racing.meanwhile = [this] {
        pid_t other = fork();
        if (other == 0) {
            unpack_context own;
            // Same version as the parent's start, so the child publishes under the same name.
            std::vector<unsigned char> settings = make_settings(1, folder_template);
            cache_run other_run;
            cache_outcome outcome = open_cache(settings.data(), settings.size(), "/opt/products/Product",
                                               write_packed_files, &own, &other_run);
            if (outcome == cache_ready) {
                close_cache(&other_run);
            }
            // _exit keeps the child from returning into the parent's test code and from running
            // exit handlers. The exit status carries the child's result: 0 only if it was ready
            // and ran from published().
            _exit(outcome == cache_ready && other_run.folder_path == published().string() ? 0 : 1);
        }
        int status = 0;
        // The parent waits, so the child's folder is fully published before this start's unpack
        // continues.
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
    // Same inode: the lock this start holds is on the child's published folder, not on its own
    // staging folder.
    EXPECT_EQ(held.st_ino, theirs.st_ino);
    close_cache(&run);
    // Theirs stays; this start's staging folder is gone.
    struct stat after;
    ASSERT_EQ(stat(published().c_str(), &after), 0);
    // The published folder is still the child's after close, and this start's staging folder is
    // gone.
    EXPECT_EQ(after.st_ino, theirs.st_ino);
    EXPECT_EQ(product_entries(), std::vector<std::string>{digest_text(1)});
}

// Templates: where they lead, or that the cache is not used.
TEST(LinuxCachePlace, TemplatesExpandAsOnWindowsWithBothSeparators)
{
    const std::string digest = digest_text(1);
    scoped_environment environment;
    // The trailing '/' is expected to be dropped: the root comes out as "/home/u/.cache".
    setenv("XDG_CACHE_HOME", "/home/u/.cache/", 1);
    setenv("HOME", "/home/u", 1);
    setenv("TMPDIR", "/var/tmp", 1);
    struct place_case {
        const char* folder_template;
        const char* root;     // nullptr: refused
        const char* product;
    };
    // Placeholders match in any case and either separator works. {PROGRAM_BASE} is the program
    // path without its extension and leading '/', so "/opt/My App.Exe" gives "opt/My App".
    // Refused: "..", a last part other than {DIGEST}, {PID}, a template starting with
    // {PROGRAM_BASE}, text glued to a placeholder, a drive letter, and an unclosed brace.
    const place_case cases[] = {
        {"{CACHE_DIR}\\onefile\\P\\{DIGEST}", "/home/u/.cache", "/home/u/.cache/onefile/P"},
        {"{cache_dir}/onefile/P/{Digest}", "/home/u/.cache", "/home/u/.cache/onefile/P"},
        {"{HOME}\\.apps\\P\\{DIGEST}", "/home/u", "/home/u/.apps/P"},
        {"{TEMP}\\P\\{DIGEST}", "/var/tmp", "/var/tmp/P"},
        {"{CACHE_DIR}\\{DIGEST}", "/home/u/.cache", "/home/u/.cache"},
        {"\\opt\\cache\\{DIGEST}", "/", "/opt/cache"},
        {"{CACHE_DIR}\\{PROGRAM_BASE}\\{DIGEST}", "/home/u/.cache", "/home/u/.cache/opt/My App"},
        {"{CACHE_DIR}\\..\\P\\{DIGEST}", nullptr, nullptr},
        {"{CACHE_DIR}\\P\\other", nullptr, nullptr},
        {"{CACHE_DIR}\\{PID}\\{DIGEST}", nullptr, nullptr},
        {"{PROGRAM_BASE}\\{DIGEST}", nullptr, nullptr},
        {"{HOME}x\\P\\{DIGEST}", nullptr, nullptr},
        {"C:\\cache\\{DIGEST}", nullptr, nullptr},
        {"{CACHE_DIR}\\P\\{DIGEST", nullptr, nullptr},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.folder_template);
        cache_place place;
        // The program path carries the extension that {PROGRAM_BASE} drops, in mixed case.
        bool resolved = resolve_cache_place(c.folder_template, digest.c_str(), "/opt/My App.Exe", &place);
        ASSERT_EQ(resolved, c.root != nullptr);
        if (resolved) {
            EXPECT_STREQ(place.root, c.root);
            EXPECT_STREQ(place.product_path, c.product);
            // The published folder is always the product folder followed by "/" and the digest
            // text.
            EXPECT_EQ(place.published_path, std::string(c.product) + "/" + digest);
        }
    }
    // With XDG_CACHE_HOME unset, {CACHE_DIR} is expected to fall back to HOME's .cache.
    unsetenv("XDG_CACHE_HOME");
    cache_place place;
    ASSERT_TRUE(resolve_cache_place("{CACHE_DIR}\\P\\{DIGEST}", digest.c_str(), "/x", &place));
    EXPECT_STREQ(place.product_path, "/home/u/.cache/P");
}

TEST(LinuxCacheBoot, TheBootUuidNamesTheBoot)
{
    // sizeof minus 1 drops only the terminating NUL, so the text passed includes the trailing
    // newline.
    uint64_t one = boot_identity_from_text(boot_one, sizeof boot_one - 1);
    uint64_t two = boot_identity_from_text(boot_two, sizeof boot_two - 1);
    EXPECT_NE(one, 0u);
    EXPECT_NE(one, two);
    // The same identity in upper case, without the newline, gives the same value.
    EXPECT_EQ(boot_identity_from_text("6F1B3C3E-1D2A-4C7E-9A55-2B8F0E6D1C11", 36), one);
    EXPECT_TRUE(is_same_boot(one, one));
    // Zero is never the same boot, even compared with itself.
    EXPECT_FALSE(is_same_boot(0, 0));
    // Empty text, one character short, one character long, and non-hex digits all give 0.
    for (const char* bad : {"", "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c1", "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c111",
                            "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1cxx"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(boot_identity_from_text(bad, (long)strlen(bad)), 0u);
    }
}

} // namespace
