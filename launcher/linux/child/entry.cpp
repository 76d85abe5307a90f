// Section 32 read, its texts made UTF-8 with their tokens replaced, and
// the program's arguments and environment put together.
#include "launcher/linux/child/entry.h"

#include "format/entry_settings.h"
#include "format/little_endian.h"
#include "launcher/common/entry_expansion.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/base/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

enum {
    // An expanded text, in bytes: what the Windows launcher allows (32767
    // units), each unit as at most 3 bytes.
    expanded_capacity = 3 * onefile::entry_text_capacity,
    number_capacity = 24,
};

static char expanded[expanded_capacity];
static char exe_dir[path_capacity];

// The program never runs: the line, and the folder goes with the fatal
// ending (base/errors.h), as the Windows launcher's fatal_entry_error.
[[noreturn]] static void fatal_entry_error(const char* message)
{
    fatal_error(message);
}

static char* copy_text(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    return copy;
}

// Appends units [from, to) of text as UTF-8 at expanded + *length.
static bool append_units(const onefile::entry_text& text, uint32_t from, uint32_t to, size_t* length)
{
    long written = utf16_to_utf8(text.text + 2 * (uint64_t)from, to - from, true, expanded + *length,
                                 expanded_capacity - *length);
    if (written < 0) {
        return false;
    }
    *length += (size_t)written;
    return true;
}

static bool append_bytes(const char* bytes, size_t* length)
{
    size_t size = strlen(bytes);
    if (*length + size >= expanded_capacity) {
        return false;
    }
    memcpy(expanded + *length, bytes, size + 1);
    *length += size;
    return true;
}

// The caller's variable the piece names (${NAME}, ASCII by its form),
// appended; an unset one appends nothing.
static bool append_caller_variable(const onefile::entry_text& text, const onefile::entry_piece& piece, size_t* length)
{
    static char name[onefile::entry_text_capacity];
    for (uint32_t i = 0; i < piece.name_count; i++) {
        name[i] = (char)onefile::get_u16(text.text + 2 * (uint64_t)(piece.name_from + i));
    }
    name[piece.name_count] = 0;
    const char* value = getenv(name);
    return value == nullptr || append_bytes(value, length);
}

// The text with its tokens replaced, in expanded, and in a marked
// package's variables the caller's variables (form); what is the message's
// name for it when it does not fit.
static const char* expand(const onefile::entry_text& text, const char* what,
                          onefile::entry_variable_form form = onefile::entry_variables_none)
{
    size_t length = 0;
    expanded[0] = 0;
    bool fits = true;
    for (uint32_t at = 0; fits;) {
        onefile::entry_piece piece = onefile::next_entry_piece(text, at, form);
        if (piece.kind == onefile::entry_piece_end) {
            break;
        }
        if (piece.kind == onefile::entry_piece_variable) {
            fits = append_caller_variable(text, piece, &length);
        } else if (piece.kind == onefile::entry_piece_escaped) {
            fits = append_units(text, piece.from, piece.from + 1, &length);
        } else if (piece.kind == onefile::entry_piece_units) {
            // Unlike Windows, the units go in as UTF-8.
            fits = append_units(text, piece.from, piece.from + piece.count, &length);
        } else {
            fits = append_bytes(piece.kind == onefile::entry_piece_app_dir ? launcher.folder_path : exe_dir, &length);
        }
        at = piece.from + piece.count;
    }
    if (!fits) {
        char message[128];
        snprintf(message, sizeof message, "Error, the package's %s does not fit once its folders are put in.", what);
        fatal_entry_error(message);
    }
    return expanded;
}

// Whether the environment entry NAME=VALUE has the name given as UTF-8.
static bool has_name(const char* entry, const char* name)
{
    size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

static char* variable(const char* name, const char* value)
{
    size_t size = strlen(name) + 1 + strlen(value) + 1;
    char* text = (char*)malloc(size);
    if (text == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    snprintf(text, size, "%s=%s", name, value);
    return text;
}

void build_program_entry(int argc, char** argv, program_entry_record* entry)
{
    onefile::entry_settings_view view = {};
    bool present = launcher.entry != nullptr;
    if (present && !onefile::parse_entry_settings(launcher.entry, launcher.entry_size, &view)) {
        fatal_entry_error("Error, the package's program entry (resource 32) is damaged.");
    }
    // The package's own folder: its path up to the last '/'.
    size_t exe_dir_length = onefile::folder_part_length(launcher.own_path, strlen(launcher.own_path), '/');
    memcpy(exe_dir, launcher.own_path, exe_dir_length);
    exe_dir[exe_dir_length] = 0;

    // Arguments: the program's path, the fixed ones, the caller's.
    size_t count = 1 + view.argument_count + (size_t)(argc > 1 ? argc - 1 : 0);
    char** arguments = (char**)calloc(count + 1, sizeof(char*));
    if (arguments == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    size_t at = 0;
    arguments[at++] = launcher.program_path;
    const unsigned char* field = view.arguments;
    for (uint32_t i = 0; i < view.argument_count; i++) {
        onefile::entry_text text = onefile::read_entry_text(field);
        arguments[at++] = copy_text(expand(text, "fixed argument"));
        field = text.next;
    }
    for (int i = 1; i < argc; i++) {
        arguments[at++] = argv[i];
    }
    arguments[at] = nullptr;
    entry->arguments = arguments;

    // The package's variable names, as UTF-8.
    char** names = (char**)calloc(view.variable_count + 1, sizeof(char*));
    char** values = (char**)calloc(view.variable_count + 1, sizeof(char*));
    if (names == nullptr || values == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    field = view.variables;
    for (uint32_t i = 0; i < view.variable_count; i++) {
        onefile::entry_text name = onefile::read_entry_text(field);
        onefile::entry_text value = onefile::read_entry_text(name.next);
        static char name_text[expanded_capacity];
        if (utf16_to_utf8(name.text, name.units, true, name_text, sizeof name_text) < 0) {
            fatal_entry_error("Error, the package's variable does not fit once its folders are put in.");
        }
        names[i] = copy_text(name_text);
        // The caller's variables are read from the launcher's environment,
        // which is the caller's: the package's own are only put together
        // below.
        values[i] = value.units == 0 ? nullptr
                                     : copy_text(expand(value, "variable",
                                                        view.caller_variables ? onefile::entry_variables_dollar
                                                                              : onefile::entry_variables_none));
        field = value.next;
    }

    // The environment: the caller's, less what is set below, then the
    // launcher's two variables, then the package's.
    char pid[number_capacity];
    put_decimal(pid, (uint64_t)getpid());
    const char* own_names[2] = {"VORLIX_ONEFILE_PARENT", "VORLIX_ONEFILE_BINARY"};
    const char* own_values[2] = {pid, launcher.own_path};
    size_t caller_count = 0;
    while (environ != nullptr && environ[caller_count] != nullptr) {
        caller_count++;
    }
    char** environment = (char**)calloc(caller_count + 2 + view.variable_count + 1, sizeof(char*));
    if (environment == nullptr) {
        fatal_error("Error, couldn't allocate memory.");
    }
    at = 0;
    for (size_t i = 0; i < caller_count; i++) {
        bool replaced = has_name(environ[i], own_names[0]) || has_name(environ[i], own_names[1]);
        for (uint32_t k = 0; !replaced && k < view.variable_count; k++) {
            replaced = has_name(environ[i], names[k]);
        }
        if (!replaced) {
            environment[at++] = environ[i];
        }
    }
    for (int k = 0; k < 2; k++) {
        bool overridden = false;
        for (uint32_t i = 0; i < view.variable_count; i++) {
            overridden = overridden || strcmp(names[i], own_names[k]) == 0;
        }
        if (!overridden) {
            environment[at++] = variable(own_names[k], own_values[k]);
        }
    }
    for (uint32_t i = 0; i < view.variable_count; i++) {
        if (values[i] != nullptr) {
            environment[at++] = variable(names[i], values[i]);
        }
    }
    environment[at] = nullptr;
    entry->environment = environment;

    entry->folder = nullptr;
    if (present && view.folder.units > 0) {
        const char* folder = copy_text(expand(view.folder, "working folder"));
        struct stat status;
        if (stat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) {
            fatal_line("the program's working folder '%s' (--cwd) is not a folder", folder);
        }
        entry->folder = folder;
    }
}
