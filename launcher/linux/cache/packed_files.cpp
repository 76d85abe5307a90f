// Walking the file rows against a cache folder (packed_files.h).
#include "launcher/linux/cache/packed_files.h"

#include "format/linux_links.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/cache/settings.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

static bool is_entry_name(const char* name, size_t size)
{
    return size > 0 && !(size == 1 && name[0] == '.') && !(size == 2 && name[0] == '.' && name[1] == '.') &&
           memchr(name, '/', size) == nullptr;
}

// Opens the package folder at path ('\' between its folders, "" for the
// cache folder itself) below folder_fd: a new descriptor, or -1.
static int open_package_directory(int folder_fd, char* path)
{
    int folder = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    for (char* at = path; folder >= 0 && *at != 0;) {
        char* end = strchr(at, '\\');
        size_t size = end != nullptr ? (size_t)(end - at) : strlen(at);
        if (end != nullptr) {
            *end = 0;
        }
        int below = is_entry_name(at, size) ? openat(folder, at, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                            : -1;
        close(folder);
        folder = below;
        at += end != nullptr ? size + 1 : size;
    }
    return folder;
}

bool for_each_packed_file(int folder_fd, packed_file_visit visit, void* context)
{
    static char directory_path[cache_path_capacity];
    static char name[cache_path_capacity];
    const onefile::cache_settings_view& resource = cache_settings.resource;
    // Files of one folder mostly follow each other: a folder is opened
    // again only when the files change folder.
    uint32_t open_index = UINT32_MAX;
    int directory = -1;
    // The packer numbers folders in the order their first file comes, so
    // the rows are mostly walked forward from where the last lookup was.
    uint32_t cursor_index = 0;
    const unsigned char* cursor = resource.directories;
    bool all = true;
    const unsigned char* row = resource.files;
    for (uint32_t i = 0; all && i < resource.file_count; i++) {
        onefile::cache_file_row file = onefile::read_cache_file_row(resource, row);
        row = file.next;
        if (file.directory != open_index) {
            if (directory >= 0) {
                close(directory);
            }
            if (file.directory < cursor_index) {
                cursor_index = 0;
                cursor = resource.directories;
            }
            for (; cursor_index < file.directory; cursor_index++) {
                cursor = onefile::read_cache_directory_row(cursor).next;
            }
            onefile::cache_directory_row found = onefile::read_cache_directory_row(cursor);
            directory = cache_utf8(found.path, found.units, directory_path, sizeof directory_path)
                            ? open_package_directory(folder_fd, directory_path)
                            : -1;
            open_index = file.directory;
            if (directory < 0) {
                all = false;
                break;
            }
        }
        all = cache_utf8(file.name, file.units, name, sizeof name) && is_entry_name(name, strlen(name)) &&
              visit(directory, name, file, context);
    }
    if (directory >= 0) {
        close(directory);
    }
    return all;
}

bool for_each_packed_link(int folder_fd, packed_link_visit visit, void* context)
{
    static char directory_path[cache_path_capacity];
    // A target's 1023 units may take three bytes each.
    static char target[path_capacity];
    const unsigned char* at = launcher.links;
    for (uint32_t i = 0; i < launcher.link_count; i++) {
        onefile::linux_link link = onefile::read_linux_link(at);
        at = link.next;
        if (!cache_utf8(link.name, link.name_units, directory_path, sizeof directory_path) ||
            !cache_utf8(link.target, link.target_units, target, sizeof target)) {
            return false;
        }
        for (char* c = target; *c != 0; c++) {
            *c = *c == '\\' ? '/' : *c;
        }
        // The folders part as section 29 writes it ('\' between folders),
        // cut from the link's own name.
        char* last = nullptr;
        for (char* c = directory_path; *c != 0; c++) {
            if (*c == '/' || *c == '\\') {
                *c = '\\';
                last = c;
            }
        }
        const char* name = directory_path;
        if (last != nullptr) {
            *last = 0;
            name = last + 1;
        }
        char here[] = "";
        int directory = open_package_directory(folder_fd, last != nullptr ? directory_path : here);
        bool good = directory >= 0 && is_entry_name(name, strlen(name)) && visit(directory, name, target, context);
        if (directory >= 0) {
            close(directory);
        }
        if (!good) {
            return false;
        }
    }
    return true;
}
