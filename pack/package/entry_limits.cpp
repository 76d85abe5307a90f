// The fixed arguments measured against the systems' limits (entry_limits.h).
#include "pack/package/entry_limits.h"

#include "launcher/common/entry_expansion.h"
#include "launcher/common/path_tokens.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

namespace onefile {

namespace {

// The text as resource 32 holds it (UTF-16LE), for the launchers' own
// splitting.
std::vector<unsigned char> resource_units(const std::u16string& text)
{
    std::vector<unsigned char> bytes;
    for (char16_t unit : text) {
        bytes.push_back((unsigned char)(unit & 0xff));
        bytes.push_back((unsigned char)(unit >> 8));
    }
    return bytes;
}

// The text with each folder token made a folder of the worst length
// (filled with a letter that needs no quoting); whether it had one.
std::u16string worst_expansion(const std::u16string& text, size_t folder_units, entry_variable_form form,
                               bool* has_folder)
{
    std::vector<unsigned char> bytes = resource_units(text);
    entry_text entry = {bytes.data(), (uint32_t)text.size(), nullptr};
    std::u16string out;
    *has_folder = false;
    for (uint32_t at = 0;;) {
        entry_piece piece = next_entry_piece(entry, at, form);
        if (piece.kind == entry_piece_end) {
            return out;
        }
        if (piece.kind == entry_piece_units) {
            out += text.substr(piece.from, piece.count);
        } else if (piece.kind == entry_piece_escaped) {
            out += text[piece.from];
        } else if (piece.kind == entry_piece_app_dir || piece.kind == entry_piece_exe_dir) {
            out.append(folder_units, u'a');
            *has_folder = true;
        }
        at = piece.from + piece.count;
    }
}

// The units the launcher writes for one argument (launcher/windows/child/
// command_line.cpp): quoted when empty or holding a space, tab, newline,
// vertical tab or '"', or when a folder may bring a space in.
uint64_t windows_argument_units(const std::u16string& argument, bool may_need_quotes)
{
    bool quoted = may_need_quotes || argument.empty() || argument.find_first_of(u" \t\n\v\"") != std::u16string::npos;
    if (!quoted) {
        return argument.size();
    }
    uint64_t units = 2;
    uint64_t backslashes = 0;
    for (char16_t unit : argument) {
        if (unit == u'\\') {
            backslashes++;
            continue;
        }
        units += unit == u'"' ? 2 * backslashes + 2 : backslashes + 1;
        backslashes = 0;
    }
    return units + 2 * backslashes;
}

std::string shortened(const std::string& text)
{
    const size_t shown = 40;
    return text.size() <= shown ? text : text.substr(0, shown) + "...";
}

} // namespace

void check_windows_command_line(const entry_request& entry, const std::u16string& package_name)
{
    if (entry.arguments.empty()) {
        return;
    }
    std::u16string own_path = std::u16string(windows_worst_folder, u'a') + u"\\" + package_name;
    uint64_t units = windows_argument_units(own_path, true);
    for (const std::string& argument : entry.arguments) {
        bool has_folder = false;
        std::u16string worst =
            worst_expansion(*utf8_to_utf16(argument), windows_worst_folder, entry_variables_none, &has_folder);
        units += 1 + windows_argument_units(worst, has_folder);
    }
    if (units + 1 > windows_command_line_limit) {
        throw pack_error("the fixed arguments (--arg) make a command line of up to " + std::to_string(units + 1) +
                         " UTF-16 units, its final null included, and Windows takes " +
                         std::to_string((uint64_t)windows_command_line_limit) +
                         " (the package's folder and each " ONEFILE_APP_DIR_TOKEN " and " ONEFILE_EXE_DIR_TOKEN
                         " counted as " +
                         std::to_string((uint64_t)windows_worst_folder) + " units, MAX_PATH)");
    }
}

void check_linux_arguments(const entry_request& entry)
{
    // The program's path, then a null pointer after the arguments and one
    // after the variables.
    uint64_t total = linux_worst_folder + 8 + 2 * 8;
    for (const std::string& argument : entry.arguments) {
        bool has_folder = false;
        std::u16string worst =
            worst_expansion(*utf8_to_utf16(argument), linux_worst_folder, entry_variables_none, &has_folder);
        uint64_t bytes = utf16_to_utf8(worst).size() + 1;
        if (bytes > linux_argument_limit) {
            throw pack_error("--arg '" + shortened(argument) + "' takes up to " + std::to_string(bytes) +
                             " bytes, its final null included, and Linux takes " +
                             std::to_string((uint64_t)linux_argument_limit) +
                             " for an argument (MAX_ARG_STRLEN; each " ONEFILE_APP_DIR_TOKEN
                             " and " ONEFILE_EXE_DIR_TOKEN " counted as " +
                             std::to_string((uint64_t)linux_worst_folder) + " bytes, PATH_MAX)");
        }
        total += bytes + 8;
    }
    for (const auto& variable : entry.variables) {
        bool has_folder = false;
        // A caller's variable it takes in counts nothing: the caller's
        // environment held it already.
        std::u16string worst =
            worst_expansion(*utf8_to_utf16(variable.second), linux_worst_folder, entry_variables_dollar, &has_folder);
        total += variable.first.size() + 1 + utf16_to_utf8(worst).size() + 1 + 8;
    }
    if (total > linux_arguments_budget) {
        throw pack_error("the fixed arguments and variables (--arg, --env) take up to " + std::to_string(total) +
                         " bytes of the program's start, and a Linux package keeps them within " +
                         std::to_string((uint64_t)linux_arguments_budget) +
                         " (ARG_MAX is 2 MiB on most systems; the rest is left to the caller's environment and "
                         "arguments)");
    }
}

} // namespace onefile
