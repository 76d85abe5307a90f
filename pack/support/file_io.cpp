/*
 * Wraps C stdio files for the packer's reads and writes, turning each failure into a pack_error
 * that quotes the path. input_file opens for binary reading (on Windows through a handle that
 * shares delete) and offers exact positioned reads and the size. output_file writes into a
 * registered temporary file; file_beside picks a fresh random name next to the final path, writes
 * there, and hands it to commit_registered_temporary on commit, removing it otherwise.
 */
#include "pack/support/file_io.h"

#include "pack/support/errors.h"
#include "pack/support/temporary_files.h"
#include "pack/support/utf16.h"

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace onefile {

std::string quoted(const fs::path& path)
{
    return "'" + printable_path(path) + "'";
}

static std::string system_reason()
{
    return std::strerror(errno);
}

static std::FILE* open_for_reading(const fs::path& path)
{
#ifdef _WIN32
    // Delete sharing: the packer's own temporary files are read back while
    // an interrupted run may be deleting them (temporary_files.cpp); for
    // any other input it only lets others delete or rename it meanwhile,
    // which the changed-file checks catch.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Only two cases are told apart for system_reason: a missing file or folder becomes
        // ENOENT, any other failure EACCES.
        errno = GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return nullptr;
    }
    // After _open_osfhandle the descriptor owns the handle, and after _fdopen the FILE owns the
    // descriptor, so each failure path closes only what is still held.
    int fd = _open_osfhandle((intptr_t)handle, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

static bool seek_to(std::FILE* file, uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(file, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

input_file::input_file(const fs::path& path) : path_(path), file_(open_for_reading(path))
{
    if (file_ == nullptr) {
        throw pack_error("cannot open " + quoted(path) + ": " + system_reason());
    }
}

input_file::~input_file()
{
    std::fclose(file_);
}

size_t input_file::read_some(void* buffer, size_t length)
{
    size_t got = std::fread(buffer, 1, length, file_);
    // A short count without the error flag is end of file, returned for the caller to judge.
    if (got < length && std::ferror(file_)) {
        throw pack_error("cannot read " + quoted(path_) + ": " + system_reason());
    }
    return got;
}

void input_file::read_at(uint64_t offset, void* buffer, size_t length)
{
    // Any short read, end of file included, is reported as truncation, since the caller asked for
    // bytes it expects to exist.
    if (!seek_to(file_, offset) || read_some(buffer, length) != length) {
        throw pack_error(quoted(path_) + " is truncated");
    }
}

uint64_t input_file::size()
{
#ifdef _WIN32
    if (_fseeki64(file_, 0, SEEK_END) != 0) {
        throw pack_error("cannot seek in " + quoted(path_));
    }
    long long end = _ftelli64(file_);
#else
    if (fseeko(file_, 0, SEEK_END) != 0) {
        throw pack_error("cannot seek in " + quoted(path_));
    }
    long long end = (long long)ftello(file_);
#endif
    // Seeks back so size() leaves the position at 0; a negative tell counts as failure.
    if (end < 0 || !seek_to(file_, 0)) {
        throw pack_error("cannot seek in " + quoted(path_));
    }
    return (uint64_t)end;
}

output_file::~output_file()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void output_file::create_new_temporary(const fs::path& path, const fs::path& shown)
{
    path_ = path;
    int fd = create_registered_temporary(path);
#ifdef _WIN32
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    file_ = fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
    // The descriptor is closed and the temporary removed, with errno saved so the message gives
    // fdopen's reason rather than close's.
    if (fd >= 0 && file_ == nullptr) {
        int saved = errno;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        remove_registered_temporary(path);
        errno = saved;
    }
    if (file_ == nullptr) {
        throw pack_error("cannot create " + quoted(shown) + ": " + system_reason());
    }
}

void output_file::write(const void* data, size_t length)
{
    // Zero-length writes never reach fwrite, so data may be null then.
    if (length > 0 && std::fwrite(data, 1, length, file_) != length) {
        throw pack_error("cannot write " + quoted(path_) + ": " + system_reason());
    }
}

void output_file::seek(uint64_t offset)
{
    if (!seek_to(file_, offset)) {
        throw pack_error("cannot seek in " + quoted(path_) + ": " + system_reason());
    }
}

void output_file::close()
{
    if (file_ == nullptr) {
        return;
    }
    // Both results are kept so fclose runs even after a failed flush; file_ is cleared before
    // throwing so the destructor does not close it again.
    int flushed = std::fflush(file_);
    int closed = std::fclose(file_);
    file_ = nullptr;
    if (flushed != 0 || closed != 0) {
        throw pack_error("cannot write " + quoted(path_) + ": " + system_reason());
    }
}

file_beside::file_beside(const fs::path& final_path, const char* purpose) : final_path_(final_path)
{
    std::random_device entropy;
    // Seeded from two random_device draws; each suffix is the purpose and eight hex digits, e.g.
    // ".tmp-1a2b3c4d" for purpose "tmp".
    std::mt19937_64 names(((uint64_t)entropy() << 32) ^ entropy());
    for (int attempt = 0;; attempt++) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%s-%08llx", purpose, (unsigned long long)(names() & 0xFFFFFFFFu));
        fs::path candidate = final_path;
        candidate += suffix;
        try {
            // A failure names the final path: the user knows that name
            // (the output, in a read-only folder), not the temporary one.
            file_.create_new_temporary(candidate, final_path);
            temporary_path_ = candidate;
            return;
        } catch (const pack_error&) {
            std::error_code ignored;
            // Retried with a new name only while the name just tried exists; any other failure, or
            // the 17th attempt failing, is rethrown.
            if (attempt >= 16 || !fs::exists(candidate, ignored)) {
                throw;
            }
        }
    }
}

file_beside::~file_beside()
{
    // Close errors are swallowed so the destructor cannot throw; the temporary is then removed.
    if (!committed_) {
        try {
            file_.close();
        } catch (const pack_error&) {
        }
        if (!temporary_path_.empty()) {
            remove_registered_temporary(temporary_path_);
        }
    }
}

void file_beside::commit()
{
    // If close or the commit throws, committed_ stays false and the destructor removes the
    // temporary.
    file_.close();
    commit_registered_temporary(temporary_path_, final_path_);
    committed_ = true;
}

std::vector<unsigned char> read_whole_file(const fs::path& path, uint64_t size_limit)
{
    input_file file(path);
    uint64_t size = file.size();
    // Checked before allocating, so an oversized file is refused without being read.
    if (size > size_limit) {
        throw pack_error(quoted(path) + " is too large (" + std::to_string(size) + " bytes, at most " +
                         std::to_string(size_limit) + ")");
    }
    std::vector<unsigned char> bytes((size_t)size);
    file.read_at(0, bytes.data(), bytes.size());
    return bytes;
}

} // namespace onefile
