// Which record names the launcher unpacks, and the sizes of the buffers it
// joins them into: the one rule both sides apply. The launcher refuses a
// package holding any other name (and stops); the packer refuses to write
// one, and refuses more besides (names Windows cannot create: that rule is
// the packer's own, pack/package/package_names.h).
//
// A name is relative and stays inside the folder it is unpacked into: no
// leading '\' or '/', no ':' anywhere (a drive, or an alternate data
// stream), no "." or ".." component ('\' and '/' both separate
// components, as they do for Windows).
#pragma once

#include "format/record_stream.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum : uint32_t {
    // Units of a name without its 0 unit (record_name_capacity holds it).
    longest_record_name = record_name_capacity - 1,
    // The launcher's path buffers, terminating 0 included: any unpacked
    // file's path (the folder, '\' and the name), and the path of the
    // program it starts (the folder, '\' and the first record's name).
    unpacked_path_capacity = 4096,
    program_path_capacity = 1024,
};

enum record_name_verdict {
    record_name_taken,
    record_name_empty,
    record_name_too_long_for_launcher,
    record_name_absolute,
    record_name_drive_qualified,
    record_name_has_colon,
    record_name_has_dot_component,
};

// The verdict on name (length units, no 0 unit needed); Unit is any 16-bit
// or wider code unit type (wchar_t, char16_t, uint16_t).
template <typename Unit>
record_name_verdict judge_record_name(const Unit* name, size_t length)
{
    auto separator = [](Unit unit) { return unit == (Unit)'\\' || unit == (Unit)'/'; };
    if (length == 0) {
        return record_name_empty;
    }
    if (length > longest_record_name) {
        return record_name_too_long_for_launcher;
    }
    if (separator(name[0])) {
        return record_name_absolute;
    }
    for (size_t i = 0; i < length; i++) {
        if (name[i] == (Unit)':') {
            bool drive = i == 1 && ((name[0] >= (Unit)'A' && name[0] <= (Unit)'Z') ||
                                    (name[0] >= (Unit)'a' && name[0] <= (Unit)'z'));
            return drive ? record_name_drive_qualified : record_name_has_colon;
        }
    }
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i == length || separator(name[i])) {
            size_t component = i - start;
            if ((component == 1 && name[start] == (Unit)'.') ||
                (component == 2 && name[start] == (Unit)'.' && name[start + 1] == (Unit)'.')) {
                return record_name_has_dot_component;
            }
            start = i + 1;
        }
    }
    return record_name_taken;
}

} // namespace onefile
