// Section 35 of a Linux package: its symbolic links, which the launcher
// makes after every file is written, so that nothing is written through
// one. The section is there only when the package has links.
//
//   u32 link count, at least 1
//   per link:  u16 name units, then the link's name (UTF-16LE, the record
//              stream's text: '\' or '/' separate folders)
//              u16 target units, then its target (UTF-16LE, no 0 unit)
//
// Nothing follows the last link. A name follows the one rule on names
// (record_names.h). A target is relative and stays inside the package's
// folder when it is resolved from the link's folder: '\' and '/' both
// separate its components; it is "." alone, or some ".." components (no
// more than the folders above the link, its name's components but the last)
// followed by components that are none of "", "." or "..". As every
// link's ".." steps up from the real folder the link sits in, and every
// other step goes down, no chain of links leads out of the folder.
#pragma once

#include "format/record_names.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    // A target's units at most, as a name's.
    longest_link_target = longest_record_name,
};

// One link of a parsed section: its texts as UTF-16LE bytes, and the link
// after it.
struct linux_link {
    const unsigned char* name;
    uint32_t name_units;
    const unsigned char* target;
    uint32_t target_units;
    const unsigned char* next;
};

struct linux_links_view {
    const unsigned char* first;
    uint32_t count;
};

// Whether target (target_length units) may be the target of a link named
// name (name_length units, a name judge_record_name takes), by the rule
// above. Unit is any 16-bit or wider code unit type.
template <typename Unit>
bool judge_link_target(const Unit* name, size_t name_length, const Unit* target, size_t target_length)
{
    auto separator = [](Unit unit) { return unit == (Unit)'\\' || unit == (Unit)'/'; };
    if (target_length == 0 || target_length > longest_link_target || separator(target[0])) {
        return false;
    }
    for (size_t i = 0; i < target_length; i++) {
        if (target[i] == 0) {
            return false;
        }
    }
    if (target_length == 1 && target[0] == (Unit)'.') {
        return true;
    }
    // The folders above the link: its name's non-empty components but the
    // last.
    size_t depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= name_length; i++) {
        if (i == name_length || separator(name[i])) {
            if (i > start) {
                depth++;
            }
            start = i + 1;
        }
    }
    depth = depth > 0 ? depth - 1 : 0;
    size_t ups = 0;
    bool down = false;
    start = 0;
    for (size_t i = 0; i <= target_length; i++) {
        if (i == target_length || separator(target[i])) {
            size_t component = i - start;
            bool dot = component == 1 && target[start] == (Unit)'.';
            bool dot_dot = component == 2 && target[start] == (Unit)'.' && target[start + 1] == (Unit)'.';
            if (component == 0 || dot || (dot_dot && down)) {
                return false;
            }
            if (dot_dot) {
                if (++ups > depth) {
                    return false;
                }
            } else {
                down = true;
            }
            start = i + 1;
        }
    }
    return true;
}

// Parses section 35 (size bytes). True when it is well formed: at least
// one link; every name taken by judge_record_name, every target by
// judge_link_target; nothing after the last link.
bool parse_linux_links(const unsigned char* data, uint64_t size, linux_links_view* view);

// The link at `at` in a parsed view (view.first, or a link's next).
linux_link read_linux_link(const unsigned char* at);

// What the packer writes: each link's name and target as UTF-16 units.
struct linux_link_input {
    const char16_t* name;
    uint32_t name_units;
    const char16_t* target;
    uint32_t target_units;
};

// Writes section 35 into out and returns its size; with out null, only the
// size. The input must be one parse_linux_links accepts.
uint64_t write_linux_links(const linux_link_input* links, uint32_t count, unsigned char* out);

} // namespace onefile
