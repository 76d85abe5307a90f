// Plain binary files addressed by std::filesystem paths (wide on Windows),
// with 64-bit offsets and errors raised as pack_error naming the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

class input_file {
public:
    explicit input_file(const std::filesystem::path& path);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Reads up to `length` bytes; fewer only at the end of the file.
    size_t read_some(void* buffer, size_t length);
    // Reads exactly `length` bytes at `offset` or fails.
    void read_at(uint64_t offset, void* buffer, size_t length);
    uint64_t size();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::FILE* file_;
};

class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Creates a new temporary file that must not exist yet, registered
    // and locked (temporary_files.h) until it is committed or removed. A
    // failure names `shown`: the file the temporary one is on its way to.
    void create_new_temporary(const std::filesystem::path& path, const std::filesystem::path& shown);
    void write(const void* data, size_t length);
    void seek(uint64_t offset);
    void close();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// A file created beside its final path under a unique temporary name; it
// replaces the final path only through commit(), and is removed when it is
// destroyed uncommitted, so a failed run leaves nothing behind; an
// interrupted one removes it too (temporary_files.h). `purpose` is one of
// temporary_purposes.
class file_beside {
public:
    explicit file_beside(const std::filesystem::path& final_path, const char* purpose);
    ~file_beside();
    file_beside(const file_beside&) = delete;
    file_beside& operator=(const file_beside&) = delete;

    output_file& file() { return file_; }
    const std::filesystem::path& temporary_path() const { return temporary_path_; }
    void commit();

private:
    std::filesystem::path final_path_;
    std::filesystem::path temporary_path_;
    output_file file_;
    bool committed_ = false;
};

std::vector<unsigned char> read_whole_file(const std::filesystem::path& path, uint64_t size_limit);

} // namespace onefile
