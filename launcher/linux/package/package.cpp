// Finds the package's section in the stub's own file, then reads it back to
// front: trailer, index, sections.
#include "launcher/linux/package/package.h"

#include "format/attached_data.h"
#include "format/elf_sections.h"
#include "format/linux_links.h"
#include "format/linux_package.h"
#include "format/resource_ids.h"
#include "format/unpack_progress.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Every failure to find or read the package ends with this same line; only a file without section
// headers gets stripped_message.
static const char header_message[] = "Error, couldn't find attached data header.";
// A file without section headers (llvm-objcopy --strip-sections,
// strip --strip-section-headers): the package's section went with them.
static const char stripped_message[] = "Error, the package's data is gone: was it stripped?";

// The package's absolute path, as the kernel keeps it for this process:
// what VORLIX_ONEFILE_BINARY and {EXE_DIR} name.
static void read_own_path()
{
    // readlink writes no terminating zero, so one byte is kept free for it; a longer path is cut
    // short, and a failed call leaves an empty path.
    ssize_t length = readlink("/proc/self/exe", launcher.own_path, sizeof launcher.own_path - 1);
    if (length < 0) {
        length = 0;
    }
    launcher.own_path[length] = 0;
}

// Walks the sections after the index and records where each known one lies. The pointers are into
// the mapped image, not copies, and a later section with the same id replaces an earlier one.
static void read_sections(const unsigned char* data, uint64_t length)
{
    onefile::linux_section_cursor cursor;
    onefile::begin_linux_sections(&cursor, data, length);
    for (;;) {
        uint32_t id = 0;
        const unsigned char* content = nullptr;
        uint64_t size = 0;
        switch (onefile::next_linux_section(&cursor, &id, &content, &size)) {
        case onefile::linux_sections_finished:
            return;
        // A damaged section table ends the run with the header line.
        case onefile::linux_sections_damaged:
            fatal_error(header_message);
        case onefile::linux_section_found:
            break;
        }
        // Only this section's presence counts; its content is not read.
        if (id == ONEFILE_NO_SWEEP_RESOURCE) {
            launcher.no_sweep = true;
        } else if (id == ONEFILE_ENTRY_SETTINGS_RESOURCE) {
            launcher.entry = content;
            launcher.entry_size = size;
        } else if (id == onefile::file_modes_section_id) {
            launcher.file_modes = content;
            launcher.file_mode_count = size;
        } else if (id == onefile::symbolic_links_section_id) {
            // Judged whole before anything is made: a package is not
            // trusted to keep its links inside its folder.
            onefile::linux_links_view links;
            if (!onefile::parse_linux_links(content, size, &links)) {
                fatal_error("Error, the package's symbolic links (section 35) are damaged or lead outside its "
                            "folder.");
            }
            launcher.links = links.first;
            launcher.link_count = links.count;
        } else if (id == ONEFILE_FRAME_INDEX_RESOURCE) {
            launcher.frame_index = content;
            launcher.frame_index_size = size;
        } else if (id == ONEFILE_UNPACK_PROGRESS_RESOURCE) {
            // Anything but a known value keeps the default: no line.
            onefile::unpack_progress mode = onefile::unpack_progress_auto;
            // The line is shown only when the value is read and is exactly the line mode; a failed
            // read or any other mode leaves it off.
            launcher.progress_line = onefile::read_unpack_progress(content, size, &mode) &&
                                     mode == onefile::unpack_progress_line;
        } else if (id == ONEFILE_CACHE_SETTINGS_RESOURCE) {
            launcher.cache_settings = content;
            launcher.cache_settings_size = size;
        }
    }
}

// The mapped image, read by find_elf_section (which checks every offset
// against the size before it asks).
static bool read_image(void*, uint64_t offset, unsigned char* into, size_t length)
{
    // Written as a subtraction so that offset plus length cannot overflow: with an image of 100
    // bytes, offset 90 and length 20 fail, while offset 100 and length 0 pass and copy nothing.
    if (offset > launcher.image_size || length > launcher.image_size - offset) {
        return false;
    }
    memcpy(into, launcher.image + offset, length);
    return true;
}

void open_package()
{
    read_own_path();
    int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat status;
    // A size of zero is refused, since there would be nothing to map.
    if (file < 0 || fstat(file, &status) != 0 || status.st_size <= 0) {
        fatal_error(header_message);
    }
    uint64_t size = (uint64_t)status.st_size;
    void* mapped = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, file, 0);
    // The mapping stays valid once the descriptor is closed. It is never unmapped, because the
    // image, the attached data, the sections and the links all point into it.
    close(file);
    if (mapped == MAP_FAILED) {
        fatal_error(header_message);
    }
    launcher.image = (const unsigned char*)mapped;
    launcher.image_size = size;

    onefile::elf_file_reader reader = {read_image, nullptr, size};
    uint64_t package_offset = 0;
    uint64_t package_size = 0;
    switch (onefile::find_elf_section(&reader, onefile::linux_package_section, &package_offset, &package_size)) {
    case onefile::elf_section_found:
        break;
    case onefile::elf_no_section_headers:
        fatal_error(stripped_message);
    case onefile::elf_section_absent:
    case onefile::elf_headers_damaged:
        fatal_error(header_message);
    }
    const unsigned char* package = launcher.image + package_offset;
    uint64_t data_start = 0;
    uint64_t sections_start = 0;
    // Read back to front: the trailer at the package's end gives data_start, and the index just
    // before data_start gives sections_start. Each size test comes before the subtraction it
    // guards, so no offset wraps below zero.
    if (package_size < onefile::attached_trailer_size ||
        !onefile::read_attached_trailer(package + package_size - onefile::attached_trailer_size, package_size,
                                        &data_start) ||
        data_start < onefile::linux_index_size ||
        !onefile::read_linux_index(package + data_start - onefile::linux_index_size, data_start,
                                   &sections_start)) {
        fatal_error(header_message);
    }
    // The sections run from sections_start up to where the index begins.
    read_sections(package + sections_start, data_start - onefile::linux_index_size - sections_start);
    // Everything from data_start to the package's end becomes the attached data, whose header
    // check_attached_header tests next.
    launcher.attached = package + data_start;
    launcher.attached_size = package_size - data_start;
}
