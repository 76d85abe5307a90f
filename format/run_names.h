// The names a launcher gives what it makes in the temporary folder, and
// by which the sweep of later starts (and the packer's length warnings)
// know them:
//
//   per-run folder   "onefile_" PID "_" TIME
//   feedback file    "onefile_" PID "_splash_feedback.tmp"
//
//   mark             "onefile-run.mark" inside a per-run folder
//
// PID is the launcher's process id, TIME the FILETIME count (100 ns units
// since 1601, UTC) when it made the name, both in decimal without leading
// zeros. The launcher expands the same names from templates
// (launcher/common/path_tokens.h) in its temporary folder; make_* write the same names from the two numbers,
// and parse_run_name reads them back.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace onefile {

inline constexpr char run_name_prefix[] = "onefile_";
inline constexpr char feedback_file_suffix[] = "_splash_feedback.tmp";

// The mark: a small file the launcher writes into its per-run folder right
// after making the folder, before anything is unpacked, holding exactly
// run_mark_content (no terminating 0). The sweep removes only folders that
// carry it, so other software's folders of the same name shape, and those
// of launchers that took no hold on their folder, are never touched. Every
// removal of a per-run folder deletes the mark last, so a folder that could
// only be emptied in part still carries it for a later sweep.
#define ONEFILE_RUN_MARK_NAME "onefile-run.mark"
inline constexpr char run_mark_name[] = ONEFILE_RUN_MARK_NAME;
inline constexpr char run_mark_content[] = "onefile per-run folder 1\r\n";
inline constexpr size_t run_mark_size = sizeof run_mark_content - 1;

enum : uint32_t {
    // A process id has at most 10 digits; a FILETIME count of today has 18,
    // and one of 19 reaches the year 33,000.
    run_name_pid_digits = 10,
    run_name_time_digits = 19,
    // The longest name either shape can take, without its 0 unit: the
    // prefix, a process id, and "_" with any u64 in decimal (20 digits) or
    // the feedback file's suffix (20 characters).
    longest_run_name = 8 + run_name_pid_digits + 1 + 20,
};

enum run_name_kind {
    not_a_run_name,
    run_folder_name,
    feedback_file_name,
};

namespace run_names_detail {

template <typename Unit>
size_t put_text(Unit* out, size_t at, const char* text)
{
    for (; *text != 0; text++) {
        out[at++] = (Unit)(unsigned char)*text;
    }
    return at;
}

template <typename Unit>
size_t put_decimal(Unit* out, size_t at, uint64_t value)
{
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out[at++] = (Unit)digits[--count];
    }
    return at;
}

// Reads at least one and at most max_digits digits at name[*at].
template <typename Unit>
bool read_decimal(const Unit* name, size_t length, size_t* at, size_t max_digits, uint64_t* value)
{
    size_t start = *at;
    uint64_t number = 0;
    while (*at < length && name[*at] >= (Unit)'0' && name[*at] <= (Unit)'9') {
        if (*at - start == max_digits) {
            return false;
        }
        number = number * 10 + (uint64_t)(name[*at] - (Unit)'0');
        (*at)++;
    }
    *value = number;
    return *at > start;
}

template <typename Unit>
bool has_text(const Unit* name, size_t length, size_t at, const char* text)
{
    for (; *text != 0; text++, at++) {
        if (at >= length || name[at] != (Unit)(unsigned char)*text) {
            return false;
        }
    }
    return true;
}

} // namespace run_names_detail

// Writes the per-run folder's name and a 0 unit into out (at least
// longest_run_name + 1 units); returns its length.
template <typename Unit>
size_t make_run_folder_name(Unit* out, uint32_t process_id, uint64_t time)
{
    using namespace run_names_detail;
    size_t at = put_text(out, 0, run_name_prefix);
    at = put_decimal(out, at, process_id);
    out[at++] = (Unit)'_';
    at = put_decimal(out, at, time);
    out[at] = 0;
    return at;
}

// The same for the feedback file's name.
template <typename Unit>
size_t make_feedback_file_name(Unit* out, uint32_t process_id)
{
    using namespace run_names_detail;
    size_t at = put_text(out, 0, run_name_prefix);
    at = put_decimal(out, at, process_id);
    at = put_text(out, at, feedback_file_suffix);
    out[at] = 0;
    return at;
}

// Which of the two shapes name (length units) has exactly, and its numbers:
// *process_id always, *time for a per-run folder. Nothing else is taken:
// no other text, no empty number, no more digits than the numbers can have.
template <typename Unit>
run_name_kind parse_run_name(const Unit* name, size_t length, uint32_t* process_id, uint64_t* time)
{
    using namespace run_names_detail;
    const size_t prefix_length = sizeof run_name_prefix - 1;
    const size_t suffix_length = sizeof feedback_file_suffix - 1;
    if (length <= prefix_length || !has_text(name, length, 0, run_name_prefix)) {
        return not_a_run_name;
    }
    size_t at = prefix_length;
    uint64_t id = 0;
    if (!read_decimal(name, length, &at, run_name_pid_digits, &id) || id > 0xFFFFFFFFull || at == length ||
        name[at] != (Unit)'_') {
        return not_a_run_name;
    }
    *process_id = (uint32_t)id;
    if (length - at == suffix_length && has_text(name, length, at, feedback_file_suffix)) {
        return feedback_file_name;
    }
    at++;
    if (!read_decimal(name, length, &at, run_name_time_digits, time) || at != length) {
        return not_a_run_name;
    }
    return run_folder_name;
}

} // namespace onefile
