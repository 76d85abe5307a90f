// The tokens of a program entry's texts (resource 32, format/entry_settings.h):
// {APP_DIR} and {EXE_DIR} in the fixed arguments, the variables' values and
// the working folder. A text is split into runs of its own units and the
// tokens between them; each launcher writes the runs in its own encoding
// (Windows as they are, Linux as UTF-8) and each token's folder.
//
// The texts are the resource's UTF-16LE units, as format/ reads them; the
// folders put in are each launcher's own text. No Windows or POSIX header,
// no allocation.
#pragma once

#include "format/entry_settings.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

enum entry_piece_kind {
    entry_piece_end,
    entry_piece_units,    // units [from, from + count) of the text
    entry_piece_app_dir,  // the folder the packed files are in
    entry_piece_exe_dir,  // the package's own folder
    entry_piece_variable, // the caller's variable named by units [name_from, name_from + name_count)
    entry_piece_escaped,  // "%%" or "$$": its one unit, at from, once
};

struct entry_piece {
    entry_piece_kind kind;
    uint32_t from;
    uint32_t count;  // units of the text the piece takes
    uint32_t name_from;
    uint32_t name_count;
};

// How a variable's value names the caller's variables, in a package whose
// resource 32 is marked so (format/entry_settings.h). Each launcher takes
// its system's own form, so that a value reads as a shell there would read
// it:
//   percent (Windows): %NAME% (NAME one or more units, none of them '%',
//     '=', a space or a tab), "%%" one '%'; any other '%' is itself, so
//     "50% off" stays as written;
//   dollar (Linux): ${NAME} (NAME a letter or '_', then letters, digits and
//     '_'), "$$" one '$'; any other '$' is itself.
// An unset variable gives nothing. The value put in is not read again.
enum entry_variable_form {
    entry_variables_none,  // arguments, the folder, and every text of an unmarked package
    entry_variables_percent,
    entry_variables_dollar,
};

// The piece of text that starts at unit at: a run of units up to the next
// token (or, in the given form, variable or escape), or the one there.
entry_piece next_entry_piece(const entry_text& text, uint32_t at, entry_variable_form form = entry_variables_none);

// Whether the text names a variable or holds an escape in the form: what
// makes the packer mark a package.
bool entry_text_uses_variables(const entry_text& text, entry_variable_form form);

// How many units of path (length units) are its folder: everything before
// the last separator, none without one. {EXE_DIR} is the package's path
// cut so.
template <typename Unit> size_t folder_part_length(const Unit* path, size_t length, Unit separator)
{
    while (length > 0 && path[length - 1] != separator) {
        length--;
    }
    return length > 0 ? length - 1 : 0;
}

} // namespace onefile
