// Helpers shared by the packer's unit tests: scratch folders and files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void write_file(const std::filesystem::path& path, const std::string& text);
std::vector<unsigned char> read_file(const std::filesystem::path& path);
// One row of a table of names and the refusal each gets: `why` is the
// refusal found (none: accepted), `reason` a piece of the expected one, or
// nullptr when the name must be accepted.
void expect_refusal(const std::optional<std::string>& why, const char* reason);
// Bytes that compress a little but not to nothing, reproducibly.
std::vector<unsigned char> noise(size_t length, uint32_t seed);

} // namespace test_support

// The tests that need the Windows launcher built (ONEFILE_STUB) pass over
// themselves in a Linux-only build (ONEFILE_TARGETS=linux).
#define SKIP_WITHOUT_WINDOWS_STUB()                                                              \
    do {                                                                                         \
        if (!std::filesystem::exists(ONEFILE_STUB)) {                                            \
            GTEST_SKIP() << "no Windows launcher in this build (" ONEFILE_STUB ")";              \
        }                                                                                        \
    } while (false)
