// The Linux stub's process-wide record: what one phase leaves for the next
// (the package's pieces, the folder's descriptors and paths, the child).
// Zero at start, never freed.
#pragma once

#include <stdint.h>
#include <sys/types.h>

enum {
    // Bytes of a path: an unpacked path has at most 4096 UTF-16 units, each
    // at most 3 bytes of UTF-8.
    path_capacity = 3 * 4096 + 1,
    folder_name_capacity = 64,
};

struct linux_launcher_record {
    // The package: the stub's own file, mapped whole.
    const unsigned char* image;
    uint64_t image_size;
    const unsigned char* attached;  // attached data, header first
    uint64_t attached_size;
    const unsigned char* entry;     // section 32, or NULL
    uint64_t entry_size;
    const unsigned char* file_modes; // section 34, or NULL
    uint64_t file_mode_count;
    const unsigned char* links;     // section 35's first link (checked), or NULL
    uint32_t link_count;
    bool no_sweep;                  // section 31
    const unsigned char* cache_settings; // section 29 (--cache), or NULL
    uint64_t cache_settings_size;
    const unsigned char* frame_index;    // section 36, or NULL
    uint64_t frame_index_size;
    bool progress_line;             // section 37 asks for a line on a terminal
    // How far the unpacking is, for the progress line: record-stream bytes
    // unpacked (added to by every worker with __atomic_add_fetch) of
    // unpack_total (0 when unknown).
    uint64_t unpacked_bytes;
    uint64_t unpack_total;
    // Readable when a signal waits (the signalfd), for those who wait on
    // more than one thing; -1 before it is made.
    int signal_fd;
    char own_path[path_capacity];   // the package's absolute path

    // Where the per-run folder goes, and the folder itself.
    int parent_fd;
    bool parent_open;
    char parent_path[path_capacity];
    char folder_name[folder_name_capacity];
    char folder_path[path_capacity];
    bool folder_made;
    // The files go into (or are already in) a cache folder
    // (cache/folder.h), which the cache made and holds: no per-run folder.
    bool in_cache;
    // For the launcher's own work on the folder; closed on exec.
    int folder_fd;
    // The hold: a second open of the folder, shared-locked, which the child
    // inherits; a sweep takes only folders whose lock nobody holds.
    int hold_fd;

    // The program: its full path and its name relative to the folder.
    char program_path[path_capacity];
    char program_name[path_capacity];
    bool program_known;

    pid_t child;
};

extern linux_launcher_record launcher;
