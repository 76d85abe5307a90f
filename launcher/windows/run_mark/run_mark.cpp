/*
 * Judges whether a folder carries the run mark by opening the mark file relative to the folder's
 * handle, checking its type and owner, reading it, and comparing the bytes. Any failed step counts
 * as unmarked.
 */
#include "launcher/windows/run_mark/run_mark.h"

#include "format/run_names.h"
#include "launcher/common/sweep_rules.h"
#include "launcher/windows/access/trust.h"
#include "launcher/windows/system/relative_files.h"

static const wchar_t mark_name[] = L"" ONEFILE_RUN_MARK_NAME;

bool carries_run_mark(tree_walk* walk, HANDLE folder)
{
    if (!set_expected_root(walk, folder)) {
        return false;
    }
    // The length leaves out the NUL; full sharing keeps this open from blocking others.
    HANDLE mark = open_entry_under(walk, folder, mark_name, sizeof mark_name / sizeof mark_name[0] - 1,
                                   FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE);
    if (mark == NULL) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    char content[onefile::mark_read_capacity];
    DWORD filled = 0;
    bool carries = is_plain_file(mark, &information) && is_handle_ours(mark);
    // Reads until the buffer is full or ReadFile gives no bytes; a read error means unmarked.
    while (carries && filled < sizeof content) {
        DWORD got = 0;
        carries = ReadFile(mark, content + filled, (DWORD)sizeof content - filled, &got, NULL) != 0;
        if (got == 0) {
            break;
        }
        filled += got;
    }
    CloseHandle(mark);
    return carries && onefile::is_run_mark_content(content, filled);
}
