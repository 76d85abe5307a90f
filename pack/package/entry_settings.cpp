// The checks of --arg, --env and --cwd, resource 32 written from them, and
// read back for --list.
#include "pack/package/entry_settings.h"

#include "format/entry_settings.h"
#include "launcher/common/entry_expansion.h"
#include "launcher/common/path_tokens.h"
#include "format/little_endian.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <algorithm>
#include <cstdio>

namespace onefile {

namespace {

// The variables the launcher sets itself for every program: a package may
// not take them over.
const char16_t launcher_variable_prefix[] = u"VORLIX_ONEFILE_";

// Converts and checks text for an option: a usage_error if it is not valid UTF-8, or if its UTF-16
// form reaches entry_text_capacity units, so the longest accepted text is entry_text_capacity - 1
// units.
std::u16string checked_text(const std::string& option, const std::string& text)
{
    std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units) {
        throw usage_error{option + " takes UTF-8 text"};
    }
    if (units->size() >= entry_text_capacity) {
        throw usage_error{option + " takes at most " + std::to_string(entry_text_capacity - 1) +
                          " UTF-16 units (a Windows command line's length)"};
    }
    return *units;
}

// Tests only the start of the text, after folding its case, against each folder token widened char
// by char. A token followed by more text ("{APP_DIR}\data") matches, and so does one that is not
// followed by a separator.
bool starts_with_folder_token(const std::u16string& text)
{
    std::u16string upper = fold_case(text);
    for (const char* token : {ONEFILE_APP_DIR_TOKEN, ONEFILE_EXE_DIR_TOKEN}) {
        std::u16string wide(token, token + std::char_traits<char>::length(token));
        if (upper.compare(0, wide.size(), wide) == 0) {
            return true;
        }
    }
    return false;
}

bool is_absolute_windows_path(const std::u16string& text)
{
    // A drive path needs a letter, a colon and a separator: "C:\app" and "c:/app" pass, while
    // "C:app" (relative to that drive's current folder) and "\app" fail.
    bool drive = text.size() >= 3 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
                 text[1] == u':' && (text[2] == u'\\' || text[2] == u'/');
    // Two leading separators in either direction, as in "\\server\share" or "//server/share".
    bool share = text.size() >= 2 && (text[0] == u'\\' || text[0] == u'/') && (text[1] == u'\\' || text[1] == u'/');
    return drive || share;
}

// Points into the string's buffer and copies nothing, so the string must outlive the input and
// must not move while it is in use.
entry_text_input input_of(const std::u16string& text)
{
    return {text.data(), (uint32_t)text.size()};
}

std::u16string text_of(const entry_text& text)
{
    std::u16string out;
    for (uint32_t i = 0; i < text.units; i++) {
        // Each unit is two bytes read with get_u16 from the resource's UTF-16LE text.
        out += (char16_t)get_u16(text.text + 2 * i);
    }
    return out;
}

} // namespace

void add_entry_argument(entry_request& entry, const std::string& text)
{
    // Only checks the text; the original UTF-8 is what is stored.
    checked_text("--arg", text);
    if (entry.arguments.size() >= entry_item_limit) {
        throw usage_error{"--arg is taken at most " + std::to_string(entry_item_limit) + " times"};
    }
    entry.arguments.push_back(text);
}

void add_entry_variable(entry_request& entry, const std::string& assignment)
{
    size_t equals = assignment.find('=');
    // The first '=' splits the assignment, so "A=b=c" sets A to "b=c". A leading '=' (an empty
    // name) is refused, but an empty value is allowed.
    if (equals == std::string::npos || equals == 0) {
        throw usage_error{"--env takes NAME=VALUE (an empty VALUE removes the variable), not '" + assignment + "'"};
    }
    std::string name = assignment.substr(0, equals);
    std::u16string folded = fold_case(checked_text("--env", name));
    checked_text("--env", assignment.substr(equals + 1));
    std::u16string prefix = launcher_variable_prefix;
    if (folded.compare(0, prefix.size(), prefix) == 0) {
        throw usage_error{"--env " + name + ": the launcher sets the VORLIX_ONEFILE_ variables itself"};
    }
    // Windows keeps one variable per name, whatever its case: the last one
    // given is the one meant.
    auto same = std::find_if(entry.variables.begin(), entry.variables.end(), [&](const auto& v) {
        // The stored names were checked when they were added, so the conversion cannot fail here.
        return fold_case(*utf8_to_utf16(v.first)) == folded;
    });
    // A name given again replaces the earlier entry, which is moved to the end with the new value.
    // Because of that, a replacement never counts against entry_item_limit.
    if (same != entry.variables.end()) {
        entry.variables.erase(same);
    } else if (entry.variables.size() >= entry_item_limit) {
        throw usage_error{"--env is taken at most " + std::to_string(entry_item_limit) + " times"};
    }
    entry.variables.push_back({name, assignment.substr(equals + 1)});
}

void set_entry_folder(entry_request& entry, const std::string& folder_template)
{
    // Only the encoding and length are checked here; whether the path is full is left to
    // check_entry_folder, which knows the path style.
    checked_text("--cwd", folder_template);
    entry.folder = folder_template;
}

void check_entry_folder(const entry_request& entry, path_style paths)
{
    if (!entry.folder) {
        return;
    }
    std::u16string units = *utf8_to_utf16(*entry.folder);
    // A program is started only in a full path; a relative one would name
    // a folder that depends on where the package is started from.
    if (starts_with_folder_token(units)) {
        return;
    }
    if (paths == path_style::posix) {
        if (!units.empty() && units[0] == u'/') {
            return;
        }
        throw usage_error{"--cwd takes a folder that starts with " ONEFILE_APP_DIR_TOKEN " or " ONEFILE_EXE_DIR_TOKEN
                          ", or a path from the root (/srv/app), not '" +
                          *entry.folder + "'"};
    }
    if (!is_absolute_windows_path(units)) {
        throw usage_error{"--cwd takes a folder that starts with " ONEFILE_APP_DIR_TOKEN " or " ONEFILE_EXE_DIR_TOKEN
                          ", or a full Windows path (C:\\... or \\\\server\\share\\...), not '" +
                          *entry.folder + "'"};
    }
}

std::vector<unsigned char> build_entry_settings(const entry_request& entry, path_style paths)
{
    std::vector<std::u16string> arguments;
    for (const std::string& a : entry.arguments) {
        arguments.push_back(*utf8_to_utf16(a));
    }
    std::vector<std::pair<std::u16string, std::u16string>> variables;
    for (const auto& v : entry.variables) {
        variables.push_back({*utf8_to_utf16(v.first), *utf8_to_utf16(v.second)});
    }
    // Sorted by folded name. Since add_entry_variable keeps one entry per folded name, the result
    // does not depend on the order the options were given in.
    std::stable_sort(variables.begin(), variables.end(),
                     [](const auto& a, const auto& b) { return fold_case(a.first) < fold_case(b.first); });
    std::u16string folder = entry.folder ? *utf8_to_utf16(*entry.folder) : std::u16string();

    // Built only once the string vectors are complete: a later push_back could reallocate and move
    // short strings' buffers, leaving input_of's pointers dangling.
    std::vector<entry_text_input> argument_inputs;
    for (const std::u16string& a : arguments) {
        argument_inputs.push_back(input_of(a));
    }
    std::vector<entry_text_input> variable_inputs;
    for (const auto& v : variables) {
        variable_inputs.push_back(input_of(v.first));
        variable_inputs.push_back(input_of(v.second));
    }
    entry_settings_input input = {argument_inputs.data(), (uint32_t)argument_inputs.size(), variable_inputs.data(),
                                  (uint32_t)variables.size(), input_of(folder), false};
    // The first call, with no buffer, returns the size; the second writes into a buffer of that
    // size.
    std::vector<unsigned char> bytes(write_entry_settings(input, nullptr));
    write_entry_settings(input, bytes.data());
    // Marked only when a value names a caller's variable (or escapes its
    // sign) as the launcher will read it: any other package keeps the
    // bytes it had before the mark existed.
    entry_variable_form form = paths == path_style::windows ? entry_variables_percent : entry_variables_dollar;
    entry_settings_view view;
    // Reads back the bytes just written so that each value is seen as the launcher will split it.
    parse_entry_settings(bytes.data(), bytes.size(), &view);
    const unsigned char* at = view.variables;
    // The loop stops at the first value that uses a caller's variable, because one such value is
    // enough to set the mark.
    for (uint32_t i = 0; i < view.variable_count && !input.caller_variables; i++) {
        // Each variable is a name then a value; the name is skipped through its next pointer.
        entry_text value = read_entry_text(read_entry_text(at).next);
        input.caller_variables = entry_text_uses_variables(value, form);
        at = value.next;
    }
    // Rewrites the same buffer with the mark set.
    if (input.caller_variables) {
        write_entry_settings(input, bytes.data());
    }
    return bytes;
}

std::vector<std::string> describe_entry_settings(const std::vector<unsigned char>& resource)
{
    entry_settings_view view;
    // A resource that does not parse is refused outright, with no partial listing.
    if (!parse_entry_settings(resource.data(), resource.size(), &view)) {
        throw pack_error("the package's program entry (resource 32) is damaged");
    }
    std::vector<std::string> lines;
    const unsigned char* at = view.arguments;
    for (uint32_t i = 0; i < view.argument_count; i++) {
        entry_text text = read_entry_text(at);
        // Each line is written as the option that would produce it, so the listing reads like a
        // command line.
        lines.push_back("--arg \"" + printable_text(text_of(text)) + "\"");
        at = text.next;
    }
    at = view.variables;
    for (uint32_t i = 0; i < view.variable_count; i++) {
        entry_text name = read_entry_text(at);
        entry_text value = read_entry_text(name.next);
        lines.push_back("--env " + printable_text(text_of(name)) + "=" + printable_text(text_of(value)));
        at = value.next;
    }
    // A package without --cwd holds an empty folder, so no line is printed for it.
    if (view.folder.units > 0) {
        lines.push_back("--cwd \"" + printable_text(text_of(view.folder)) + "\"");
    }
    return lines;
}

} // namespace onefile
