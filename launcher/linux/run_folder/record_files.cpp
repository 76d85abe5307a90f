// Files and folders of the records, relative to their folders' descriptors.
#include "launcher/linux/run_folder/record_files.h"

#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The folder of the last record, kept open: records of one folder usually
// follow each other. One per thread: each unpacking worker walks its own.
static __thread struct {
    char folder[path_capacity];
    int fd;  // -1: none; never the per-run folder's own descriptor
} last_folder = {{0}, -1};

static __thread char file_path[path_capacity];

// The full path of name, for messages.
static const char* full_path(const char* name)
{
    int length = snprintf(file_path, sizeof file_path, "%s/%s", launcher.folder_path, name);
    if (length < 0 || (size_t)length >= sizeof file_path) {
        abort();
    }
    return file_path;
}

// Opens (making it when make is set) the folder folder_length bytes of name
// lead to, component by component. Returns its descriptor, the per-run
// folder's own for none, or -1.
static int walk_to_folder(const char* name, size_t folder_length, bool make)
{
    int at = launcher.folder_fd;
    size_t start = 0;
    while (start < folder_length) {
        size_t end = start;
        while (end < folder_length && name[end] != '/') {
            end++;
        }
        if (end > start) {
            char component[256];
            if (end - start >= sizeof component) {
                errno = ENAMETOOLONG;
                return -1;
            }
            memcpy(component, name + start, end - start);
            component[end - start] = 0;
            if (make && mkdirat(at, component, 0700) != 0 && errno != EEXIST) {
                int error = errno;
                if (at != launcher.folder_fd) {
                    close(at);
                }
                errno = error;
                return -1;
            }
            int next = openat(at, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int error = errno;
            if (at != launcher.folder_fd) {
                close(at);
            }
            if (next < 0) {
                errno = error;
                return -1;
            }
            at = next;
        }
        start = end + 1;
    }
    return at;
}

static size_t folder_part_length(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? (size_t)(slash - name) : 0;
}

// The folder name goes in, made where missing, kept open for the next
// record of the same folder; ends the stub when it cannot be had.
static int record_folder(const char* name, size_t folder_length)
{
    int folder;
    if (folder_length == 0) {
        folder = launcher.folder_fd;
    } else if (last_folder.fd >= 0 && strlen(last_folder.folder) == folder_length &&
               memcmp(last_folder.folder, name, folder_length) == 0) {
        folder = last_folder.fd;
    } else {
        close_record_folders();
        folder = walk_to_folder(name, folder_length, true);
        if (folder < 0) {
            fatal_open_error(full_path(name));
        }
        if (folder != launcher.folder_fd) {
            memcpy(last_folder.folder, name, folder_length);
            last_folder.folder[folder_length] = 0;
            last_folder.fd = folder;
        }
    }
    return folder;
}

int create_record_file(const char* name, unsigned mode, bool replace)
{
    size_t folder_length = folder_part_length(name);
    const char* base = name + folder_length + (folder_length > 0 ? 1 : 0);
    if (base[0] == 0) {
        fatal_open_error(full_path(name));
    }
    int folder = record_folder(name, folder_length);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int file = openat(folder, base, flags, mode);
    if (file < 0 && errno == EEXIST && replace && unlinkat(folder, base, 0) == 0) {
        file = openat(folder, base, flags, mode);
    }
    // The umask may have taken bits of the mode: set again.
    if (file < 0 || fchmod(file, mode) != 0) {
        fatal_open_error(full_path(name));
    }
    return file;
}

void create_record_link(const char* name, const char* target)
{
    size_t folder_length = folder_part_length(name);
    const char* base = name + folder_length + (folder_length > 0 ? 1 : 0);
    if (base[0] == 0 || symlinkat(target, record_folder(name, folder_length), base) != 0) {
        fatal_open_error(full_path(name));
    }
}

void close_record_folders()
{
    if (last_folder.fd >= 0) {
        close(last_folder.fd);
    }
    last_folder.fd = -1;
    last_folder.folder[0] = 0;
}

void remember_program(const char* name)
{
    size_t length = strlen(name);
    if (length + 1 > sizeof launcher.program_name) {
        abort();
    }
    memcpy(launcher.program_name, name, length + 1);
    const char* path = full_path(name);
    memcpy(launcher.program_path, path, strlen(path) + 1);
    launcher.program_known = true;
}

int open_program()
{
    if (!launcher.program_known) {
        errno = ENOENT;
        return -1;
    }
    const char* name = launcher.program_name;
    size_t folder_length = folder_part_length(name);
    int folder = walk_to_folder(name, folder_length, false);
    if (folder < 0) {
        return -1;
    }
    int program = openat(folder, name + folder_length + (folder_length > 0 ? 1 : 0),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (folder != launcher.folder_fd) {
        close(folder);
    }
    errno = error;
    return program;
}
