// Resource 32 read, its tokens replaced, and the program's environment
// block made from the launcher's own.
#include "launcher/windows/child/entry.h"

#include "format/entry_settings.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "launcher/common/entry_expansion.h"
#include "launcher/windows/package/resources.h"
#include "launcher/windows/system/own_path.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/run_end/run_end.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum {
    // A text, expanded: a command line and a variable hold at most 32767
    // units, so anything longer could never be used.
    expanded_capacity = onefile::entry_text_capacity,
    // The environment block given to the program. Windows sets no limit on
    // the block; a million units is far beyond any real environment, and
    // costs nothing until written.
    environment_capacity = 1 << 20,
};

static struct {
    bool present;
    onefile::entry_settings_view view;
    wchar_t expanded[expanded_capacity];
    wchar_t folder[expanded_capacity];
    wchar_t exe_dir[path_capacity];
} entry;

static wchar_t environment_block[environment_capacity];

void fatal_entry_error(const char* message)
{
    if (!claim_ordinary_end()) {
        end_interrupted_run();
    }
    clean_up();
    fatal_error(message);
}

void load_program_entry()
{
    package_resource resource;
    if (!find_package_resource(onefile::entry_settings_resource_id, &resource)) {
        return;
    }
    if (resource.bytes == NULL || !onefile::parse_entry_settings(resource.bytes, resource.size, &entry.view)) {
        fatal_entry_error("Error, the package's program entry (resource 32) is damaged.");
    }
    entry.present = true;
    // The package's own folder: its path up to the last backslash.
    const wchar_t* own = own_executable_path();
    size_t length = onefile::folder_part_length(own, wcslen(own), L'\\');
    if (length >= path_capacity) {
        fatal_entry_error("Error, the package's own path is too long.");
    }
    wmemcpy(entry.exe_dir, own, length);
    entry.exe_dir[length] = 0;
}

// The caller's variable named by the piece, put in at output + *length
// (capacity units in all, the NUL included); false when it does not fit.
// An unset variable puts in nothing.
static bool put_caller_variable(wchar_t* output, uint64_t capacity, uint64_t* length, const onefile::entry_text& text,
                                const onefile::entry_piece& piece)
{
    static wchar_t name[expanded_capacity];
    for (uint32_t i = 0; i < piece.name_count; i++) {
        name[i] = (wchar_t)onefile::get_u16(text.text + 2 * (uint64_t)(piece.name_from + i));
    }
    name[piece.name_count] = 0;
    uint64_t room = capacity - *length;
    // The value's units without the NUL when it fits; what it needs, NUL
    // included, when it does not; 0 when it is unset (or empty).
    DWORD units = GetEnvironmentVariableW(name, output + *length, (DWORD)room);
    if (units >= room) {
        return false;
    }
    *length += units;
    return true;
}

// Writes the text with its tokens replaced into output (capacity units
// with the NUL), and in a marked package's variables the caller's
// variables (form). A text that does not fit is a fatal error naming what
// it was for: the program could not be started as the package asks.
static void expand_entry_text(wchar_t* output, uint64_t capacity, const onefile::entry_text& text, const char* what,
                              onefile::entry_variable_form form = onefile::entry_variables_none)
{
    uint64_t length = 0;
    uint32_t at = 0;
    bool fits = true;
    while (fits) {
        onefile::entry_piece piece = onefile::next_entry_piece(text, at, form);
        if (piece.kind == onefile::entry_piece_end) {
            break;
        }
        if (piece.kind == onefile::entry_piece_variable) {
            fits = put_caller_variable(output, capacity, &length, text, piece);
        } else if (piece.kind == onefile::entry_piece_escaped) {
            fits = length + 1 < capacity;
            if (fits) {
                output[length++] = (wchar_t)onefile::get_u16(text.text + 2 * (uint64_t)piece.from);
            }
        } else if (piece.kind == onefile::entry_piece_units) {
            // The units as they are: Windows takes UTF-16.
            for (uint32_t i = 0; fits && i < piece.count; i++) {
                fits = length + 1 < capacity;
                if (fits) {
                    output[length++] = (wchar_t)onefile::get_u16(text.text + 2 * (uint64_t)(piece.from + i));
                }
            }
        } else {
            const wchar_t* folder = piece.kind == onefile::entry_piece_app_dir ? launcher_state.target_directory
                                                                              : entry.exe_dir;
            size_t folder_length = wcslen(folder);
            fits = length + folder_length < capacity;
            if (fits) {
                wmemcpy(output + length, folder, folder_length);
                length += folder_length;
            }
        }
        at = piece.from + piece.count;
    }
    if (!fits) {
        char message[128];
        snprintf(message, sizeof message, "Error, the package's %s does not fit once its folders are put in.", what);
        fatal_entry_error(message);
    }
    output[length] = 0;
}

void append_fixed_arguments(void (*append)(const wchar_t* argument))
{
    if (!entry.present) {
        return;
    }
    const unsigned char* at = entry.view.arguments;
    for (uint32_t i = 0; i < entry.view.argument_count; i++) {
        onefile::entry_text text = onefile::read_entry_text(at);
        expand_entry_text(entry.expanded, expanded_capacity, text, "fixed argument");
        append(entry.expanded);
        at = text.next;
    }
}

// As fatal_entry_error, the line naming the folder as expanded: the user
// sees which folder the package wanted, {APP_DIR} and {EXE_DIR} put in.
[[noreturn]] static void fatal_working_folder_entry_error(const wchar_t* folder)
{
    if (!claim_ordinary_end()) {
        end_interrupted_run();
    }
    clean_up();
    fatal_working_folder_error(folder);
}

const wchar_t* program_working_folder()
{
    if (!entry.present || entry.view.folder.units == 0) {
        return NULL;
    }
    expand_entry_text(entry.folder, expanded_capacity, entry.view.folder, "working folder");
    DWORD attributes = GetFileAttributesW(entry.folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        fatal_working_folder_entry_error(entry.folder);
    }
    return entry.folder;
}

// The block being written: its length in units so far.
static uint64_t block_length;

static void append_to_block(const wchar_t* text, uint64_t length)
{
    if (block_length + length >= environment_capacity) {
        fatal_entry_error("Error, the environment is too large to add the package's variables.");
    }
    wmemcpy(environment_block + block_length, text, length);
    block_length += length;
}

// The package's variable as NAME=VALUE, unless its value is empty:
// that removes the variable. A marked package's value takes the caller's
// variables in (%NAME%), and one that comes to nothing removes it too, as
// the command prompt's "set NAME=" does.
static void append_package_variable(const onefile::entry_text& name, const onefile::entry_text& value)
{
    if (value.units == 0) {
        return;
    }
    expand_entry_text(entry.expanded, expanded_capacity, value, "variable",
                      entry.view.caller_variables ? onefile::entry_variables_percent : onefile::entry_variables_none);
    if (entry.expanded[0] == 0) {
        return;
    }
    for (uint32_t i = 0; i < name.units; i++) {
        wchar_t unit = (wchar_t)onefile::get_u16(name.text + 2 * i);
        append_to_block(&unit, 1);
    }
    append_to_block(L"=", 1);
    append_to_block(entry.expanded, wcslen(entry.expanded) + 1);
}

// Compares a block entry's name with a package variable's name as Windows
// compares names: ordinal, ignoring case.
static int compare_names(const wchar_t* block_name, size_t block_units, const onefile::entry_text& name,
                         wchar_t* scratch)
{
    for (uint32_t i = 0; i < name.units; i++) {
        scratch[i] = (wchar_t)onefile::get_u16(name.text + 2 * i);
    }
    return CompareStringOrdinal(block_name, (int)block_units, scratch, (int)name.units, TRUE) - CSTR_EQUAL;
}

wchar_t* program_environment()
{
    if (!entry.present || entry.view.variable_count == 0) {
        return NULL;
    }
    // Read after the launcher's own variables are set, so that the program
    // gets them too.
    wchar_t* current = GetEnvironmentStringsW();
    if (current == NULL) {
        fatal_system_error("Error, couldn't read the environment", GetLastError());
    }
    static wchar_t name_scratch[expanded_capacity];
    block_length = 0;
    // Which package variables are written yet: the block stays sorted by
    // name when the caller's is, the package's going in at their places.
    static bool written[onefile::entry_item_limit];
    memset(written, 0, sizeof written);
    for (const wchar_t* line = current; *line != 0; line += wcslen(line) + 1) {
        // A name may start with '=' (the per-drive folders, "=C:=C:\...").
        const wchar_t* equals = wcschr(line + 1, L'=');
        size_t name_units = equals != NULL ? (size_t)(equals - line) : wcslen(line);
        bool replaced = false;
        const unsigned char* at = entry.view.variables;
        for (uint32_t i = 0; i < entry.view.variable_count; i++) {
            onefile::entry_text name = onefile::read_entry_text(at);
            onefile::entry_text value = onefile::read_entry_text(name.next);
            int order = compare_names(line, name_units, name, name_scratch);
            if (!written[i] && order >= 0) {
                append_package_variable(name, value);
                written[i] = true;
            }
            replaced = replaced || order == 0;
            at = value.next;
        }
        if (!replaced) {
            append_to_block(line, wcslen(line) + 1);
        }
    }
    FreeEnvironmentStringsW(current);
    const unsigned char* at = entry.view.variables;
    for (uint32_t i = 0; i < entry.view.variable_count; i++) {
        onefile::entry_text name = onefile::read_entry_text(at);
        onefile::entry_text value = onefile::read_entry_text(name.next);
        if (!written[i]) {
            append_package_variable(name, value);
        }
        at = value.next;
    }
    // A block ends with an empty string; an empty block is two NULs.
    append_to_block(L"\0", block_length == 0 ? 2 : 1);
    return environment_block;
}
