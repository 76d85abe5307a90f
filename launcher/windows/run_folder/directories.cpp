#include "launcher/windows/run_folder/directories.h"

#include "launcher/common/path_tokens.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/templates.h"

#include <windows.h>

#include <stdint.h>
#include <wchar.h>

enum { remembered_capacity = 1024 };

// Each remembered path keeps its length and a hash of its units beside the
// heap copy. The search still runs from the first entry, but an entry whose
// length or hash differs is passed over without touching its units: the
// entries all begin with the same long target directory, which a comparison
// unit by unit would walk again for every entry and every unpacked file.
struct remembered_directory {
    wchar_t* path;
    uint64_t length;
    uint32_t hash;
};

static remembered_directory remembered_directories[remembered_capacity];
static int32_t remembered_count;

// FNV-1a over the UTF-16 units; also gives the length.
static uint32_t path_hash(const wchar_t* path, uint64_t* length)
{
    uint32_t hash = 2166136261u;
    uint64_t units = 0;
    for (; path[units] != 0; units++) {
        hash = (hash ^ (uint16_t)path[units]) * 16777619u;
    }
    *length = units;
    return hash;
}

static void remember_directory(const wchar_t* path, uint64_t length, uint32_t hash)
{
    if (remembered_count >= remembered_capacity) {
        return;
    }
    // Without memory for the copy the path is simply not remembered.
    wchar_t* copy = _wcsdup(path);
    if (copy != NULL) {
        remembered_directory& entry = remembered_directories[remembered_count++];
        entry.path = copy;
        entry.length = length;
        entry.hash = hash;
    }
}

// Exact equality, unit by unit (no case folding, no normalisation).
static bool is_remembered(const wchar_t* path, uint64_t length, uint32_t hash)
{
    for (int32_t i = 0; i < remembered_count; i++) {
        const remembered_directory& entry = remembered_directories[i];
        if (entry.hash == hash && entry.length == length && wmemcmp(entry.path, path, (size_t)length) == 0) {
            return true;
        }
    }
    return false;
}

// The home directory is the list's first entry, taken as existing.
static void remember_home_first()
{
    if (remembered_count != 0) {
        return;
    }
    static const wchar_t home_template[] = L"" ONEFILE_HOME_TOKEN;
    wchar_t home[path_capacity];
    if (!expand_path_template(home, home_template, path_capacity)) {
        fatal_template_error(home_template);
    }
    uint64_t home_length;
    uint32_t home_hash = path_hash(home, &home_length);
    remember_directory(home, home_length, home_hash);
}

bool ensure_directory(const wchar_t* path)
{
    remember_home_first();
    uint64_t length;
    uint32_t hash = path_hash(path, &length);
    if (is_remembered(path, length, hash)) {
        return true;
    }
    // A bare drive such as C: exists; it costs no call and is not remembered.
    if (path[0] != 0 && path[1] == L':' && path[2] == 0) {
        return true;
    }
    if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(path, length, hash);
    return true;
}

// Shared by every call: the path being cut back directory by directory, and
// the positions of the backslashes that were cut, innermost first.
static wchar_t directory_path[path_capacity];
static uint16_t cut_positions[path_capacity];

// Walks up from the file's directory until a directory exists (or there is
// no parent left), then creates the missing ones from the outermost inwards.
// The order of CreateDirectoryW calls is that of the natural recursion
// "ensure the parent; if that fails, make the parent's parents, then ensure
// the parent again", without a 4096-unit copy per level on the stack.
void create_parent_directories(const wchar_t* file_path)
{
    copy_wide(directory_path, file_path, path_capacity);
    uint64_t end = wcslen(directory_path);
    int cuts = 0;

    for (;;) {
        // Search backwards, never examining the first unit.
        uint64_t position = end;
        while (position > 1 && directory_path[position - 1] != L'\\') {
            position--;
        }
        if (position <= 1) {
            // No parent left: the level before (if any) is tried once more.
            if (cuts > 0) {
                ensure_directory(directory_path);
            }
            break;
        }
        position--;
        directory_path[position] = 0;
        cut_positions[cuts++] = (uint16_t)position;
        end = position;
        if (ensure_directory(directory_path)) {
            break;
        }
    }
    // Each failed level is ensured again once its parents were made; the
    // first cut only separates the file's name and is never undone here.
    while (cuts > 1) {
        cuts--;
        directory_path[cut_positions[cuts]] = L'\\';
        ensure_directory(directory_path);
    }
}
