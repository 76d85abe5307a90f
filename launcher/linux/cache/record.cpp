// Reading and writing the completion record relative to the folder's
// descriptor (record.h).
#include "launcher/linux/cache/record.h"

#include "format/cache_settings.h"
#include "launcher/linux/cache/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The record's name, opened by each function below relative to the folder descriptor it is given,
// never by a path.
static const char record_name[] = ONEFILE_COMPLETION_RECORD_NAME;

// Retries a write interrupted by a signal (EINTR). A zero or failed write returns false and leaves
// whatever part was already written in the file.
static bool write_all(int file, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t put = write(file, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= (size_t)put;
    }
    return true;
}

// Setting *boot to 0 first means every false return reports an unknown boot.
bool read_completion_record(int folder_fd, uint64_t* boot)
{
    *boot = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO placed at the name, and the fstat below
    // then refuses anything but a regular file.
    int file = openat(folder_fd, record_name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    struct stat status;
    // One byte more than a record: a longer file is none.
    unsigned char content[onefile::completion_record_size + 1];
    size_t length = 0;
    bool read_whole = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    // The loop stops on end of file, which counts as a whole read, or on a full buffer. A read
    // error other than EINTR makes the record absent.
    while (read_whole && length < sizeof content) {
        ssize_t got = read(file, content + length, sizeof content - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            read_whole = got == 0;
            break;
        }
        length += (size_t)got;
    }
    close(file);
    // The digest compared is cache_settings.resource.digest, so load_cache_settings must have
    // succeeded before this is called.
    return read_whole && onefile::read_completion_record(content, length, cache_settings.resource.digest, boot);
}

bool write_completion_record(int folder_fd, uint64_t boot)
{
    // O_EXCL makes the create fail when any entry already has the name, so an existing record is
    // never overwritten here.
    int file = openat(folder_fd, record_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    unsigned char content[onefile::completion_record_size];
    onefile::make_completion_record(content, cache_settings.resource.digest, boot);
    bool written = write_all(file, content, sizeof content);
    // The file is closed even after a failed write, and the result is true only when both the
    // writes and the close succeeded.
    return close(file) == 0 && written;
}

void record_boot(int folder_fd, uint64_t boot)
{
    // There is no O_CREAT, so a missing record stays missing, and an existing regular file is
    // overwritten from its start.
    int file = openat(folder_fd, record_name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    struct stat status;
    unsigned char content[onefile::completion_record_size];
    onefile::make_completion_record(content, cache_settings.resource.digest, boot);
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && write_all(file, content, sizeof content)) {
        // A longer file left by a launcher of another version: cut to the record.
        bool cut = ftruncate(file, sizeof content) == 0;
        (void)cut;
    }
    close(file);
}
