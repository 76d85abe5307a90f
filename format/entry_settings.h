// Resource 32: how the launcher starts the program of a package packed with
// --arg, --env or --cwd. A package without those options has no resource 32
// and starts its program as before: the caller's arguments, environment and
// working folder.
//
// Resource 32 (little-endian):
//
//   "OFENTRY1" or "OFENTRY2"   8 bytes
//   u32 argument count, then per argument: u32 units, then its text
//       (UTF-16, no NUL; none for an empty argument). They go before the
//       caller's arguments, in this order.
//   u32 variable count, then per variable: u32 units, its name (at least
//       one unit, no '='), u32 units, its value (none: the program gets no
//       such variable). The value replaces the caller's.
//   u32 units, then the working folder (none: the caller's)
//
// No text holds a 0 unit, and nothing follows the working folder. Every
// text may hold the entry tokens {APP_DIR} and {EXE_DIR} (named in
// launcher/common/path_tokens.h); the launcher replaces them when it starts
// the program.
//
// "OFENTRY2" marks a package whose variables' values also take the
// caller's variables (launcher/common/entry_expansion.h: %NAME% and %% on
// Windows, ${NAME} and $$ on Linux). The packer writes it only when a value
// uses that form, so a package packed before keeps "OFENTRY1", its values
// taken as they are, '%' and '$' included.
#pragma once

#include <stdint.h>

namespace onefile {

enum : uint32_t {
    entry_magic_size = 8,
    // Units of one text, fewer than this: a Windows command line, and a
    // variable, hold at most 32767.
    entry_text_capacity = 32768,
    // Arguments, and variables, at most.
    entry_item_limit = 4096,
};

inline constexpr char entry_magic[entry_magic_size] = {'O', 'F', 'E', 'N', 'T', 'R', 'Y', '1'};
inline constexpr char entry_magic_with_caller_variables[entry_magic_size] = {'O', 'F', 'E', 'N',
                                                                             'T', 'R', 'Y', '2'};

// One text of the resource: units UTF-16LE units at text (none of them 0),
// and the field after it.
struct entry_text {
    const unsigned char* text;
    uint32_t units;
    const unsigned char* next;
};

// Resource 32, checked: every field lies inside the resource.
struct entry_settings_view {
    const unsigned char* arguments;  // argument_count texts, one after the other
    uint32_t argument_count;
    const unsigned char* variables;  // variable_count pairs of texts: name, value
    uint32_t variable_count;
    entry_text folder;               // no units: the caller's folder
    bool caller_variables;           // "OFENTRY2": the values name the caller's variables
};

// Parses resource 32 (size bytes). True when it is well formed: either magic;
// at most entry_item_limit arguments and variables; every text under
// entry_text_capacity units with no 0 unit; every name at least one unit
// and without '='; nothing after the working folder.
bool parse_entry_settings(const unsigned char* data, uint64_t size, entry_settings_view* view);

// Whether the UTF-16LE units at text (units of them) start with token
// ("{APP_DIR}", ...), ASCII letters in any case, as the launchers take
// their path tokens.
bool entry_text_starts_with_token(const unsigned char* text, uint32_t units, const char* token);

// The text at `at` in a parsed view (view.arguments, view.variables or a
// text's next).
entry_text read_entry_text(const unsigned char* at);

// What the packer writes: UTF-16 texts as units and counts.
struct entry_text_input {
    const char16_t* units;
    uint32_t count;
};

struct entry_settings_input {
    const entry_text_input* arguments;
    uint32_t argument_count;
    const entry_text_input* variables;  // 2 * variable_count: name, value, name, value...
    uint32_t variable_count;
    entry_text_input folder;
    bool caller_variables;  // written as "OFENTRY2"
};

// Writes resource 32 into out and returns its size; with out null, only
// the size. The input must be one parse_entry_settings accepts.
uint64_t write_entry_settings(const entry_settings_input& input, unsigned char* out);

} // namespace onefile
