// Section 35's links made (links.h).
#include "launcher/linux/package/links.h"

#include "format/linux_links.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/base/text.h"
#include "launcher/linux/run_folder/record_files.h"

#include <stdlib.h>

// Shared buffers for one link at a time: each link's conversion overwrites them, so
// create_record_link has finished with both before the next link is read.
static char link_name[path_capacity];
static char link_target[path_capacity];

// UTF-16LE bytes as UTF-8, '\' read as '/' as in record names.
static void slashed_utf8(const unsigned char* units, uint32_t count, char* out, size_t capacity)
{
    // A name or target that will not convert or fit in the buffer ends the process by abort, with
    // no message line.
    if (utf16_to_utf8(units, count, true, out, capacity) < 0) {
        abort();
    }
    for (char* at = out; *at != 0; at++) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}

void make_package_links()
{
    const unsigned char* at = launcher.links;
    // Links are read in a chain: each one gives where the next starts, so launcher.links and
    // launcher.link_count, set together when the section was parsed, must keep matching.
    for (uint32_t i = 0; i < launcher.link_count; i++) {
        onefile::linux_link link = onefile::read_linux_link(at);
        at = link.next;
        slashed_utf8(link.name, link.name_units, link_name, sizeof link_name);
        slashed_utf8(link.target, link.target_units, link_target, sizeof link_target);
        create_record_link(link_name, link_target);
    }
}
