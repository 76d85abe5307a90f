/*
 * Finds, moves aside and deletes the folders a cache leaves beside its published folder. Folders
 * are moved with rename_folder, and retire_folder first tries an unshared open of the completion
 * record, so a folder some running copy holds stays put. Staging and retired names end in the
 * owner tag from make_owner_tag. remove_leftovers parses that tag back and deletes a tree only
 * when it is this process's or owner_has_ended finds the owner gone. entry_path is one buffer
 * shared by set_entry_path, the listing pattern and the visitors, so each use must be done with it
 * before the next overwrites it.
 */
#include "launcher/cache/leftovers.h"

#include "launcher/cache/settings.h"
#include "launcher/state.h"
#include "launcher/strings.h"
#include "launcher/unpack_folder/cleanup.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

// Attempts 0 to 3 each sleep after failing and attempt 4 gives up, so a refused rename waits about
// 80 ms in all.
enum {
    rename_attempts = 5,
    rename_pause_ms = 20,
};

static wchar_t entry_path[path_capacity];
// The target name of retire_folder's rename, kept apart from entry_path.
static wchar_t moved_path[path_capacity];

bool rename_folder(const wchar_t* from, const wchar_t* to)
{
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(from, to, 0)) {
            return true;
        }
        DWORD error = GetLastError();
        // Other errors, the last attempt, or a target that already exists end the loop at once,
        // since MoveFileExW without replace flags cannot succeed onto an existing name.
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt + 1 == rename_attempts ||
            GetFileAttributesW(to) != INVALID_FILE_ATTRIBUTES) {
            return false;
        }
        Sleep(rename_pause_ms);
    }
}

void make_owner_tag(wchar_t* tag)
{
    FILETIME created, exited, kernel, user;
    // Zeroed so that a failed GetProcessTimes gives a start time of 0 rather than stack garbage.
    memset(&created, 0, sizeof created);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    char text[owner_tag_capacity];
    // Process 4242 created at FILETIME 1000 gives "-4242-1000"; the 64-bit time is rebuilt from
    // its two halves.
    snprintf(text, sizeof text, "-%lu-%llu", (unsigned long)GetCurrentProcessId(),
             ((unsigned long long)created.dwHighDateTime << 32) | created.dwLowDateTime);
    tag[0] = 0;
    append_narrow(tag, text, owner_tag_capacity);
}

static bool is_digest_name(const wchar_t* name, size_t length)
{
    // A published folder's name is exactly 32 lower-case hex digits; upper-case letters or any
    // extra unit fail.
    if (length != cache_digest_text_capacity - 1) {
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) {
            return false;
        }
    }
    return true;
}

// Reads "-<digits>-<digits>" to its end.
static bool parse_owner_tag(const wchar_t* tag, unsigned long* process_id, unsigned long long* start)
{
    unsigned long long numbers[2];
    for (int i = 0; i < 2; i++) {
        // Each number needs a dash and at least one digit: "-12-34" yields 12 and 34, while "-12-"
        // or "12-34" fail.
        if (*tag != L'-' || tag[1] < L'0' || tag[1] > L'9') {
            return false;
        }
        tag++;
        numbers[i] = 0;
        for (; *tag >= L'0' && *tag <= L'9'; tag++) {
            numbers[i] = numbers[i] * 10 + (unsigned)(*tag - L'0');
        }
    }
    *process_id = (unsigned long)numbers[0];
    *start = numbers[1];
    // Text after the second number fails, and a process id above 32 bits is rejected.
    return *tag == 0 && numbers[0] <= 0xFFFFFFFFull;
}

// A process id alone could have been reused; the creation time tells.
static bool owner_has_ended(unsigned long process_id, unsigned long long start)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)process_id);
    if (process == NULL) {
        // Only "invalid parameter", meaning no process has that id, counts as ended; access denied
        // or any other failure counts as still running.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    FILETIME created, exited, kernel, user;
    DWORD status = 0;
    // Ended when the times cannot be read, when the creation time differs (the id now belongs to a
    // later process), or when the exit code shows it finished.
    bool ended = !GetProcessTimes(process, &created, &exited, &kernel, &user) ||
                 (((unsigned long long)created.dwHighDateTime << 32) | created.dwLowDateTime) != start ||
                 (GetExitCodeProcess(process, &status) && status != STILL_ACTIVE);
    CloseHandle(process);
    return ended;
}

const wchar_t* join_folder_path(wchar_t* buffer, const wchar_t* folder, const wchar_t* name)
{
    copy_wide(buffer, folder, path_capacity);
    append_wide(buffer, L"\\", path_capacity);
    append_wide(buffer, name, path_capacity);
    return buffer;
}

static void set_entry_path(const wchar_t* folder, const wchar_t* name)
{
    join_folder_path(entry_path, folder, name);
}

bool retire_folder(const wchar_t* folder, const wchar_t* completion_record, const wchar_t* owner_tag)
{
    // A copy running from the folder holds its record open without sharing
    // delete access, so this open fails while any does. Without a record
    // nobody can be running from it.
    set_entry_path(folder, completion_record);
    // Share mode 0 makes this open fail with a sharing violation while any copy has the record
    // open; the reparse flag opens a link itself, not what it points to.
    HANDLE record = CreateFileW(entry_path, GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (record == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Any failure other than a missing record, such as a sharing violation, leaves the folder
        // in place.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            return false;
        }
    } else {
        // The record is closed before the rename; the header's product lock keeps other starts
        // from opening it in between.
        CloseHandle(record);
    }
    copy_wide(moved_path, folder, path_capacity);
    // "<product>\<digest>" becomes "<product>\<digest>.retired-4242-1000".
    append_wide(moved_path, L".retired", path_capacity);
    append_wide(moved_path, owner_tag, path_capacity);
    return rename_folder(folder, moved_path);
}

// Calls visit for each directory entry of product; visit may change
// entry_path but not the listing.
template <typename Visit> static void for_each_folder(const wchar_t* product, Visit visit)
{
    // The pattern "<product>\*" is read only by this call, so visitors may reuse entry_path
    // afterwards.
    set_entry_path(product, L"*");
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(entry_path, FindExInfoBasic, &entry, FindExSearchNameMatch, NULL, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // Files and dot names ("." and "..") are skipped.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && entry.cFileName[0] != L'.') {
            visit(entry.cFileName);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

void retire_other_contents(const wchar_t* product, const wchar_t* digest_text, const wchar_t* completion_record,
                           const wchar_t* owner_tag)
{
    for_each_folder(product, [&](const wchar_t* name) {
        // Staging and retired names are longer than a digest and fail is_digest_name, so only
        // other published folders are retired.
        if (is_digest_name(name, wcslen(name)) && wcscmp(name, digest_text) != 0) {
            // retire_folder overwrites entry_path with the record's path, so the folder path is
            // copied out first.
            static wchar_t folder[path_capacity];
            set_entry_path(product, name);
            copy_wide(folder, entry_path, path_capacity);
            retire_folder(folder, completion_record, owner_tag);
        }
    });
}

void remove_leftovers(const wchar_t* product, const wchar_t* owner_tag)
{
    for_each_folder(product, [&](const wchar_t* name) {
        size_t digest_length = cache_digest_text_capacity - 1;
        // The name must be longer than a digest and start with one.
        if (wcslen(name) <= digest_length || !is_digest_name(name, digest_length)) {
            return;
        }
        const wchar_t* rest = name + digest_length;
        const wchar_t* tag;
        if (wcsncmp(rest, L".staging-", 9) == 0) {
            // Both prefixes are 9 units, and the tag starts at their trailing dash:
            // "<digest>.staging-4242-1000" gives "-4242-1000".
            tag = rest + 8;
        } else if (wcsncmp(rest, L".retired-", 9) == 0) {
            tag = rest + 8;
        } else {
            return;
        }
        unsigned long process_id;
        unsigned long long start;
        if (!parse_owner_tag(tag, &process_id, &start)) {
            return;
        }
        // This process's own folders go without asking the system; other owners' folders go only
        // once owner_has_ended confirms they are gone.
        if (wcscmp(tag, owner_tag) == 0 || owner_has_ended(process_id, start)) {
            set_entry_path(product, name);
            remove_other_tree(entry_path);
        }
    });
}
