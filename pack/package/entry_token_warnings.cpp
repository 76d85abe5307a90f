// A token misspelt in --arg, --env or --cwd, found at pack time
// (entry_token_warnings.h).
#include "pack/package/entry_token_warnings.h"

#include "launcher/common/path_tokens.h"

#include <algorithm>

namespace onefile {

namespace {

// These are the only two tokens the launcher expands in --arg, --env and --cwd. warn_about
// compares each upper-cased "{NAME}" against them, and closest_entry_token strips their braces.
const char* const entry_tokens[] = {ONEFILE_APP_DIR_TOKEN, ONEFILE_EXE_DIR_TOKEN};

// Longer names are no token's: they are not looked at.
const size_t longest_name = 40;

bool is_name_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string upper(std::string text)
{
    for (char& c : text) {
        c = fold_ascii_letter(c);
    }
    return text;
}

// Levenshtein distance: a letter left out, added or changed counts one.
size_t edit_distance(const std::string& a, const std::string& b)
{
    // One rolling row is kept. After the pass for letter i, row[j] is the distance between the
    // first i letters of a and the first j letters of b, and diagonal keeps the previous row's
    // row[j-1] before it is overwritten. For example, "APPDIR" against "APP_DIR" gives 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            // These are the three choices: deleting a letter of a, inserting a letter of b, or
            // keeping or changing a letter.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string without_underscores(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    return text;
}

// The {NAME} texts of a text, in order.
std::vector<std::string> braced_names(const std::string& text)
{
    std::vector<std::string> names;
    // A '{' right after '$' starts a Linux variable reference "${NAME}", not a token, so it is
    // skipped.
    for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        if (open > 0 && text[open - 1] == '$') {
            continue;
        }
        size_t end = open + 1;
        // At most longest_name name characters are read; a longer run ends on a name character,
        // which fails the '}' check below. "{}" and "{a-b}" give nothing, and "{{A}}" gives "{A}"
        // from the second brace.
        while (end < text.size() && end - open <= longest_name && is_name_character(text[end])) {
            end++;
        }
        if (end > open + 1 && end < text.size() && text[end] == '}') {
            names.push_back(text.substr(open, end + 1 - open));
        }
    }
    return names;
}

void warn_about(const std::string& option, const std::string& text, const std::string& shown,
                std::vector<std::string>& lines)
{
    for (const std::string& braced : braced_names(text)) {
        std::string name = upper(braced);
        bool known = false;
        for (const char* token : entry_tokens) {
            known = known || name == token;
        }
        if (known) {
            continue;
        }
        std::string start = option + " '" + shown + "': '" + braced + "' ";
        std::string suggestion = closest_entry_token(braced.substr(1, braced.size() - 2));
        if (!suggestion.empty()) {
            lines.push_back(start + "is not a token; did you mean " + suggestion + "?");
        } else if (token_has(find_path_token(braced.c_str() + 1, braced.size() - 2), token_in_cache_template)) {
            lines.push_back(start + "is a --cache-dir token, not one here (only " ONEFILE_APP_DIR_TOKEN
                                    " and " ONEFILE_EXE_DIR_TOKEN " are); it is passed on as written");
        } else {
            lines.push_back(start + "is not a token; it is passed on as written");
        }
    }
}

} // namespace

std::string closest_entry_token(const std::string& name)
{
    std::string folded = upper(name);
    for (const char* token : entry_tokens) {
        // bare is the token without its first and last characters, the braces.
        std::string bare(token + 1, std::char_traits<char>::length(token) - 2);
        // The first token in entry_tokens order that matches wins. "APP_DR" is 1 edit from
        // "APP_DIR"; "A_P_P_DIR" is more than two edits away but equal once the underscores are
        // dropped.
        if (edit_distance(folded, bare) <= 2 || without_underscores(folded) == without_underscores(bare)) {
            return token;
        }
    }
    return std::string();
}

std::vector<std::string> entry_token_warnings(const entry_request& entry)
{
    std::vector<std::string> lines;
    for (const std::string& argument : entry.arguments) {
        // The lines come in a fixed order: arguments first, then variables in the request's order,
        // then the folder.
        warn_about("--arg", argument, argument, lines);
    }
    for (const auto& variable : entry.variables) {
        // Only the value of a --env is searched, but the warning shows it as NAME=VALUE.
        warn_about("--env", variable.second, variable.first + "=" + variable.second, lines);
    }
    if (entry.folder) {
        warn_about("--cwd", *entry.folder, *entry.folder, lines);
    }
    return lines;
}

} // namespace onefile
