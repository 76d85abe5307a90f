/*
 * Makes private temporary folders that vanish with their owner, writes and reads whole files as
 * raw bytes, makes reproducible low-variety byte runs, and checks a name's refusal against the
 * expected piece of text.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

scratch_folder::scratch_folder()
{
    std::random_device entropy;
    // Up to 100 random names are tried; create_directory returns false when the name already
    // exists, so a clash just tries another.
    for (int attempt = 0; attempt < 100; attempt++) {
        fs::path candidate = fs::temp_directory_path() / ("onefile-pack-test-" + std::to_string(entropy()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch folder");
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    // Missing parent folders are made first, so nested names under a scratch folder work.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_file(const fs::path& path, const std::string& text)
{
    write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::vector<unsigned char> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> noise(size_t length, uint32_t seed)
{
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; i++) {
        // A small alphabet: zstd finds something to do, but not much.
        bytes[i] = (unsigned char)('a' + random() % 16);
    }
    return bytes;
}

void expect_refusal(const std::optional<std::string>& why, const char* reason)
{
    SCOPED_TRACE(why ? *why : "accepted");
    if (reason == nullptr) {
        EXPECT_FALSE(why);
    } else {
        // ASSERT returns here, so find below never reads an empty optional.
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(reason), std::string::npos);
    }
}

} // namespace test_support
