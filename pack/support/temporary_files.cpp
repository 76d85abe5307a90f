#include "pack/support/temporary_files.h"

#include "pack/support/errors.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace onefile {

const char* const temporary_purposes[2] = {"attached", "part"};

namespace {

// A file written just before this run started may belong to a run that
// has created it but not yet locked it (a few microseconds); file times
// can also be coarse (2 s on FAT). Only files older than that are stale.
const std::time_t stale_margin_seconds = 2;

#ifdef _WIN32
using lock_handle = HANDLE;
// The lock is one byte far past any end of file: locking beyond the end
// is allowed, and it keeps every byte of the file itself free to read and
// write through other handles.
const DWORD lock_offset_high = 0x7FFFFFFF;
// The exit status of a console program ended by Ctrl+C (STATUS_CONTROL_C_EXIT).
const UINT interrupted_status = 0xC000013Au;
#else
using lock_handle = int;
#endif

std::mutex registry_lock;
std::map<fs::path, lock_handle> registry;

#ifdef _WIN32
bool take_lock(HANDLE file)
{
    OVERLAPPED where = {};
    where.OffsetHigh = lock_offset_high;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

void release_lock(HANDLE file)
{
    CloseHandle(file);  // closing the handle releases its lock
}

// Ctrl+C, Ctrl+Break or the console closing: delete the files and end
// at once, as the default handler would, with its exit status. The files
// are deleted while open: every handle the packer opens on them shares
// delete access, so each becomes delete-pending and is gone when
// TerminateProcess closes the last handle (on Windows 10 1903 and later
// NTFS removes the name at once). Holding the registry's lock, no new
// file can be created in between.
BOOL WINAPI console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    registry_lock.lock();
    for (const auto& entry : registry) {
        DeleteFileW(entry.first.c_str());
    }
    TerminateProcess(GetCurrentProcess(), interrupted_status);
    return TRUE;
}
#else
bool take_lock(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void release_lock(int fd)
{
    close(fd);  // the flock goes with the last descriptor of its open file
}

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : handled_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// The signals are blocked in every thread (zstd's workers inherit the
// mask) and taken here, in an ordinary thread that may lock the registry
// and call anything: no work in a signal handler. After removing the
// files it ends the process by the same signal, so whoever started the
// packer sees the usual status (130 for SIGINT in a shell).
void watch_signals()
{
    sigset_t set = handled_set();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    registry_lock.lock();
    for (const auto& entry : registry) {
        unlink(entry.first.c_str());
    }
    std::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    _exit(128 + signal_number);  // not reached: the signal ends the process
}
#endif

bool named_like_ours(const std::string& name, const std::string& final_name)
{
    for (const char* purpose : temporary_purposes) {
        std::string prefix = final_name + "." + purpose + "-";
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        bool hex = true;
        for (size_t i = prefix.size(); i < name.size(); i++) {
            hex = hex && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'));
        }
        if (hex) {
            return true;
        }
    }
    return false;
}

// Removes `path` if it is a stale temporary file: a regular file (a link
// of that name is left alone), written before `newest`, and not locked.
// It is checked and deleted through one handle, so what is deleted is
// what was checked.
//
// On Windows, in a folder others can write to, such a name may have been
// planted: a symbolic link or junction is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and skipped; a file another user owns
// without granting us DELETE fails to open and stays; a hard link loses
// only this name, the file's other names keep its data. A live run's
// files are never touched: its lock handle stays open from creation to
// rename, and the byte-range lock fails here while it does. Nothing is
// retried: a file an antivirus scanner holds stays for a later run.
bool remove_if_stale(const fs::path& path, std::time_t newest)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool removed = false;
    if (GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
        ULARGE_INTEGER written;
        written.LowPart = info.ftLastWriteTime.dwLowDateTime;
        written.HighPart = info.ftLastWriteTime.dwHighDateTime;
        // 100-ns intervals since 1601 to seconds since 1970.
        std::time_t seconds = (std::time_t)(written.QuadPart / 10000000ull) - (std::time_t)11644473600ll;
        if (seconds < newest && take_lock(file)) {
            // The handle's own disposition: deletes this file, never
            // something swapped in at its name.
            FILE_DISPOSITION_INFO disposition = {TRUE};
            removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
        }
    }
    CloseHandle(file);
    return removed;
#else
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    bool removed = false;
    // POSIX unlinks by name: the name is checked to still be this file
    // while the lock is held (a writer never reopens an existing name).
    struct stat again;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime < newest && take_lock(fd) &&
        lstat(path.c_str(), &again) == 0 && again.st_dev == info.st_dev && again.st_ino == info.st_ino) {
        removed = unlink(path.c_str()) == 0;
    }
    close(fd);
    return removed;
#endif
}

} // namespace

void remove_temporary_files_on_interrupt()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(console_event, TRUE);
#else
    sigset_t set = handled_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch_signals).detach();
#endif
}

int create_registered_temporary(const fs::path& path)
{
    std::lock_guard<std::mutex> hold(registry_lock);
#ifdef _WIN32
    // Delete sharing, here and on every other handle to it, lets the
    // console handler delete it while it is open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE || !take_lock(lock)) {
        if (lock != INVALID_HANDLE_VALUE) {
            CloseHandle(lock);
        }
        CloseHandle(file);
        DeleteFileW(path.c_str());
        errno = EACCES;
        return -1;
    }
    int fd = _open_osfhandle((intptr_t)file, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        CloseHandle(lock);
        DeleteFileW(path.c_str());
        return -1;
    }
#else
    // Executable as far as the umask allows: the result is a program.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0777);
    if (fd < 0) {
        return -1;
    }
    // A descriptor of its own holds the lock until the file is committed
    // or removed, after the writer's descriptor is closed.
    int lock = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock < 0 || !take_lock(lock)) {
        int saved = errno;
        if (lock >= 0) {
            close(lock);
        }
        close(fd);
        unlink(path.c_str());
        errno = saved;
        return -1;
    }
#endif
    registry[path] = lock;
    return fd;
}

void commit_registered_temporary(const fs::path& path, const fs::path& final_path)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    std::error_code error;
    fs::rename(path, final_path, error);
    if (error) {
        throw pack_error("cannot rename " + quoted(path) + " to " + quoted(final_path) + ": " + error.message());
    }
    auto found = registry.find(path);
    if (found != registry.end()) {
        release_lock(found->second);
        registry.erase(found);
    }
}

void remove_registered_temporary(const fs::path& path)
{
    std::lock_guard<std::mutex> hold(registry_lock);
    std::error_code ignored;
    fs::remove(path, ignored);
    auto found = registry.find(path);
    if (found != registry.end()) {
        release_lock(found->second);
        registry.erase(found);
    }
}

std::vector<fs::path> remove_stale_temporary_files(const fs::path& final_path, std::time_t run_start)
{
    std::vector<fs::path> removed;
    fs::path folder = final_path.parent_path().empty() ? fs::path(".") : final_path.parent_path();
    std::string final_name = final_path.filename().u8string();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Named as the output is (relative stays relative), for messages.
        fs::path candidate = final_path.parent_path() / it->path().filename();
        if (named_like_ours(it->path().filename().u8string(), final_name) &&
            remove_if_stale(candidate, run_start - stale_margin_seconds)) {
            removed.push_back(candidate);
        }
    }
    return removed;
}

} // namespace onefile
