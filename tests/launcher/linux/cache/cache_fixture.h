// What the Linux cache's tests share: a small table of packed files, the
// section 29 the packer writes for them, a fake unpack that writes them,
// and a fixture whose start() is one run of the stub (open_cache, the
// program, close_cache) against a cache folder of its own.
#pragma once

#include "launcher/linux/cache/boot.h"
#include "launcher/linux/cache/folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cache_test {

namespace fs = std::filesystem;

struct packed_file {
    std::u16string name;  // '\' between folders, as in a package
    std::string content;
};

// The program first, files in folders, an empty file.
extern const std::vector<packed_file> packed_files;

inline constexpr char boot_one[] = "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c11\n";
inline constexpr char boot_two[] = "0c9d5e21-77aa-4f00-8b3e-5d2c7e9f1a42\n";

// A packed name as the stub writes it: '/' between folders.
std::string utf8(const std::u16string& text);
std::string read_text(const fs::path& path);
void write_text(const fs::path& path, const std::string& text);

// The fake unpack: every packed file, relative to the folder's descriptor.
struct unpack_context {
    int calls = 0;
    bool interrupt = false;
    // Runs inside the unpack, before the files are written.
    std::function<void()> meanwhile;
};

bool write_packed_files(int folder_fd, void* raw);

// Section 29 for the table, content version n: its digest is n*16, n*16+1...
std::vector<unsigned char> make_settings(unsigned char content_version, const std::u16string& folder_template);
std::string digest_text(unsigned char content_version);

// The variables the cache reads, put back as they were at the end.
class scoped_environment {
public:
    scoped_environment()
    {
        for (const char* name : {"XDG_CACHE_HOME", "HOME", "TMPDIR"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
    }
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
    struct saved_variable {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<saved_variable> saved_;
};

// What a start saw.
struct start_result {
    cache_outcome outcome;
    int unpack_calls;
    std::string folder;
    std::string program;
};

class LinuxCache : public ::testing::Test {
public:
    fs::path base;
    fs::path cache_home;
    std::u16string folder_template = u"{CACHE_DIR}\\onefile\\Product\\{DIGEST}";
    std::vector<std::vector<unsigned char>> settings_kept;
    cache_run run;

    void SetUp() override
    {
        char pattern[] = "/tmp/onefile-linux-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        cache_home = base / "cache";
        fs::create_directory(cache_home);
        chmod(cache_home.c_str(), 0700);
        setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
        boot_file = (base / "boot_id").string();
        cache_boot_id_path = boot_file.c_str();
        write_text(boot_file, boot_one);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(base, fs::perms::owner_all, ignored);
        fs::remove_all(base, ignored);
    }

    fs::path product() const { return cache_home / "onefile" / "Product"; }
    fs::path published(unsigned char version = 1) const { return product() / digest_text(version); }

    // One run of the stub: open, (the program would run here), close.
    start_result start(unsigned char version = 1, unpack_context context = {}, bool close = true)
    {
        settings_kept.push_back(make_settings(version, folder_template));
        const std::vector<unsigned char>& settings = settings_kept.back();
        cache_outcome outcome = open_cache(settings.data(), settings.size(), "/opt/products/Product",
                                           write_packed_files, &context, &run);
        start_result result = {outcome, context.calls, run.folder_path, run.program_path};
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
            if (name != "onefile-cache.lock") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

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

// Whether anyone holds the folder (a shared or exclusive flock).
bool folder_is_locked(const fs::path& folder);

} // namespace cache_test
