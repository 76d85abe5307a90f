// A folder's entries read straight from its descriptor with getdents64
// into the caller's buffer: no allocation, and the descriptor keeps the
// place between calls.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

// The kernel's record per entry (struct linux_dirent64). type is a DT_*
// value of dirent.h, DT_UNKNOWN where the file system does not say.
struct listed_entry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Fills buffer with the next entries: the bytes written, 0 at the end, -1
// on an error.
inline long list_entries(int folder, void* buffer, unsigned long size)
{
    return syscall(SYS_getdents64, folder, buffer, size);
}
