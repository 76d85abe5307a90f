/*
 * Checks the names of a package's files before anything is written and measures how long their
 * unpacked paths would get. name_refusal applies the packer's Windows rules: first to the whole
 * name, then to each '\'-separated component, and finally the launcher's own rule through
 * launcher_refusal. check_package_names and check_linux_package_names run the matching rule over
 * every entry, throwing pack_error at the first failure. Each builds a map from name to entry,
 * which catches duplicates in one pass and folder clashes in a second. path_length_warnings
 * measures each name against typical_target_folder, which is built once when the program starts.
 */
#include "pack/package/package_names.h"

#include "format/run_names.h"

#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <map>

namespace onefile {

namespace {

std::u16string make_typical_target_folder()
{
    // The buffer holds the longest run folder name plus its terminating 0, which
    // std::u16string(name) relies on to find the end.
    char16_t name[longest_run_name + 1];
    make_run_folder_name(name, 4294967295u, 133500000000000000ull);
    return u"C:\\Users\\abcdefghijklmnopqrst\\AppData\\Local\\Temp\\" + std::u16string(name);
}

// Built during static initialization. typical_target_folder below points into this string's
// buffer, so this definition must stay above it in this file, where initialization follows
// declaration order.
const std::u16string typical_folder = make_typical_target_folder();

} // namespace

const char16_t* const typical_target_folder = typical_folder.c_str();

namespace {

// Starts with one empty part, so a name without '\' comes back whole. Each '\' opens a new part:
// "a\b\" gives "a", "b" and "", and the trailing "" is what component_refusal reports as an empty
// component.
std::vector<std::u16string> split_components(const std::u16string& name)
{
    std::vector<std::u16string> parts(1);
    for (char16_t u : name) {
        if (u == u'\\') {
            parts.emplace_back();
        } else {
            parts.back() += u;
        }
    }
    return parts;
}

// The device a component names, if any: the reserved names Windows
// documents (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, the superscript
// COM¹ COM² COM³ LPT¹ LPT² LPT³) and the console's CONIN$ and CONOUT$,
// in any letter case, alone or followed by an extension ("con.txt" opens
// the console) or by spaces before it.
std::optional<std::u16string> reserved_device(const std::u16string& component)
{
    // Only the text before the first dot counts (npos keeps the whole component). It is
    // case-folded, with trailing spaces trimmed below: "Con .txt" gives "CON" after folding and
    // trimming, and it matches.
    std::u16string stem = fold_case(component.substr(0, component.find(u'.')));
    while (!stem.empty() && stem.back() == u' ') {
        stem.pop_back();
    }
    static const char16_t* const devices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* device : devices) {
        if (stem == device) {
            // Returns the folded stem; component_refusal compares it with the whole folded
            // component to decide whether to quote the component as well.
            return stem;
        }
    }
    // Exactly four units, a three-letter prefix and one digit or superscript, so "COM10" (five
    // units) is not reserved.
    bool numbered = stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
                    ((stem[3] >= u'0' && stem[3] <= u'9') || stem[3] == u'\u00B9' || stem[3] == u'\u00B2' ||
                     stem[3] == u'\u00B3');
    if (numbered) {
        return stem;
    }
    return std::nullopt;
}

std::optional<std::string> component_refusal(const std::u16string& component)
{
    // The order matters: "." and ".." get their own message before the trailing-dot rule would
    // catch them, and control characters are reported before anything else in the loop.
    if (component.empty()) {
        return "has an empty path component";
    }
    if (component == u"." || component == u"..") {
        return "has a '" + utf16_to_utf8(component) + "' component";
    }
    for (char16_t u : component) {
        if (u < 0x20) {
            return "contains a control character";
        }
        if (u == u'<' || u == u'>' || u == u'"' || u == u'|' || u == u'?' || u == u'*' || u == u'/') {
            return std::string("contains '") + (char)u + "', which Windows does not allow in file names";
        }
    }
    // The component is non-empty here, so back() is valid.
    if (component.back() == u'.' || component.back() == u' ') {
        return "has a component ending in a dot or a space, which Windows drops";
    }
    if (std::optional<std::u16string> device = reserved_device(component)) {
        std::string quoted_component = "'" + utf16_to_utf8(component) + "'";
        return "names the Windows device " + utf16_to_utf8(*device) +
               (fold_case(component) == *device ? std::string() : " (in " + quoted_component + ")") +
               ": Windows opens the device, not a file, for that name";
    }
    return std::nullopt;
}

std::string describe(const package_entry& entry)
{
    return "'" + utf16_to_utf8(entry.name) + "' (from " + quoted(entry.source) + ")";
}

} // namespace

std::optional<std::string> name_refusal(const std::u16string& name)
{
    // Checked first, so name[0] below is valid.
    if (name.empty()) {
        return "is empty";
    }
    // The length is counted in UTF-16 units, not characters.
    if (name.size() > longest_name_units) {
        return "is " + std::to_string(name.size()) + " UTF-16 units long; the launcher takes at most " +
               std::to_string((size_t)longest_name_units);
    }
    if (name[0] == u'\\') {
        return "is absolute";
    }
    if (name.find(u':') != std::u16string::npos) {
        return "contains ':', which Windows does not allow in a file name";
    }
    // The first refusing component decides the message.
    for (const std::u16string& component : split_components(name)) {
        if (std::optional<std::string> why = component_refusal(component)) {
            return why;
        }
    }
    // The checks above refuse all that the launcher would; should they
    // ever miss a case, the launcher's own rule still has the last word.
    return launcher_refusal(name);
}

std::optional<std::string> launcher_refusal(const std::u16string& name)
{
    // record_name_taken means the launcher accepts the name. Only the dot-component verdict falls
    // through, so the message can name the component.
    switch (judge_record_name(name.data(), name.size())) {
    case record_name_taken:
        return std::nullopt;
    case record_name_empty:
        return "is empty";
    case record_name_too_long_for_launcher:
        return "is " + std::to_string(name.size()) + " UTF-16 units long; the launcher takes at most " +
               std::to_string((size_t)longest_name_units);
    case record_name_absolute:
        return "is absolute";
    case record_name_drive_qualified:
        return "is drive-qualified";
    case record_name_has_colon:
        return "contains ':'";
    case record_name_has_dot_component:
        break;
    }
    // The first '.' or '..' component, as the message names it.
    size_t start = 0;
    // The loop runs to i == size so the last component is checked too. Both '\' and '/' separate,
    // as the launcher reads them. For "a/../b", the components are "a" and "..", so the message
    // names '..'.
    for (size_t i = 0; i <= name.size(); i++) {
        if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
            std::u16string component = name.substr(start, i - start);
            if (component == u"." || component == u"..") {
                return "has a '" + utf16_to_utf8(component) + "' component";
            }
            start = i + 1;
        }
    }
    return "has a '.' or '..' component";
}

void check_package_names(const std::vector<package_entry>& entries)
{
    // Keys are case-folded names, so case variants collide. Each value points to the first entry
    // with that key.
    std::map<std::u16string, const package_entry*> files;
    for (const package_entry& entry : entries) {
        if (std::optional<std::string> why = name_refusal(entry.name)) {
            throw pack_error("name " + describe(entry) + " " + *why);
        }
        // When emplace fails, the existing entry is the earlier one, and both are named in the
        // message.
        auto inserted = files.emplace(fold_case(entry.name), &entry);
        if (!inserted.second) {
            const package_entry& first = *inserted.first->second;
            // Identical names are a duplicate; otherwise they differ only in case.
            if (first.name == entry.name) {
                throw pack_error("name " + describe(entry) + " is packed twice");
            }
            throw pack_error("names " + describe(first) + " and " + describe(entry) +
                             " differ only in letter case; Windows would make them one file");
        }
    }
    // This runs only after every name is in the map, so a file is found whether it comes before or
    // after the entry that needs it as a folder. For "a\b\c", the prefixes "a" and "a\b" are
    // looked up, folded, so a file "A" clashes with "a\x".
    for (const package_entry& entry : entries) {
        std::u16string folded = fold_case(entry.name);
        for (size_t at = folded.find(u'\\'); at != std::u16string::npos; at = folded.find(u'\\', at + 1)) {
            auto clash = files.find(folded.substr(0, at));
            if (clash != files.end()) {
                throw pack_error("name " + describe(*clash->second) + " is a file but " + describe(entry) +
                                 " needs it as a folder");
            }
        }
    }
}

void check_linux_package_names(const std::vector<package_entry>& entries)
{
    std::map<std::u16string, const package_entry*> files;
    for (const package_entry& entry : entries) {
        // launcher_refusal does not look for empty components, so they are checked separately:
        // "a\\b" (an empty component between the separators) is refused here.
        std::optional<std::string> why = launcher_refusal(entry.name);
        if (!why) {
            for (const std::u16string& component : split_components(entry.name)) {
                if (component.empty()) {
                    why = "has an empty path component";
                    break;
                }
            }
        }
        if (why) {
            throw pack_error("name " + describe(entry) + " " + *why + " (a Linux package cannot carry it)");
        }
        // Keys are not folded, so "A" and "a" are two different files here.
        if (!files.emplace(entry.name, &entry).second) {
            throw pack_error("name " + describe(entry) + " is packed twice");
        }
    }
    for (const package_entry& entry : entries) {
        // Only '\' is split on, since stored names are '\'-separated.
        for (size_t at = entry.name.find(u'\\'); at != std::u16string::npos; at = entry.name.find(u'\\', at + 1)) {
            auto clash = files.find(entry.name.substr(0, at));
            if (clash != files.end()) {
                throw pack_error("name " + describe(*clash->second) + " is a file but " + describe(entry) +
                                 " needs it as a folder");
            }
        }
    }
}

std::vector<std::string> path_length_warnings(const std::vector<package_entry>& entries)
{
    std::vector<std::string> warnings;
    const size_t folder_units = std::char_traits<char16_t>::length(typical_target_folder);
    std::vector<size_t> past_max_path;
    for (size_t i = 0; i < entries.size(); i++) {
        // The folder, one separator and the name. The extra 1 below is the terminating 0, which
        // the capacities count. With max_path_units 260, a joined length of 259 passes, while 260
        // gives 261 > 260 and is recorded.
        size_t joined = folder_units + 1 + entries[i].name.size();
        // The first entry uses the capacity for the program the launcher starts; every other entry
        // uses the unpacked-path capacity.
        size_t capacity = i == 0 ? (size_t)program_path_buffer_units : (size_t)path_buffer_units;
        if (joined + 1 > capacity) {
            warnings.push_back("'" + utf16_to_utf8(entries[i].name) + "' would unpack to a path of " +
                               std::to_string(joined) + " UTF-16 units under a typical temporary folder (" +
                               utf16_to_utf8(typical_target_folder) + ", " + std::to_string(folder_units) +
                               " units); the launcher holds at most " + std::to_string(capacity - 1) +
                               (i == 0 ? " for the program it starts" : "") + " and stops there");
        } else if (joined + 1 > max_path_units) {
            past_max_path.push_back(i);
        }
    }
    // Names past MAX_PATH still unpack (the launcher is long-path aware),
    // but a program that is not cannot open them: a few named, the rest
    // counted, so that a deep tree does not flood the terminal.
    const size_t named = 3;
    for (size_t k = 0; k < past_max_path.size() && k < named; k++) {
        const package_entry& entry = entries[past_max_path[k]];
        warnings.push_back("'" + utf16_to_utf8(entry.name) + "' would unpack to a path of " +
                           std::to_string(folder_units + 1 + entry.name.size()) +
                           " characters under a typical temporary folder (" + utf16_to_utf8(typical_target_folder) +
                           "\\, " + std::to_string(folder_units + 1) + " characters); a program that is not " +
                           "long-path aware cannot open a path of " + std::to_string((size_t)max_path_units) +
                           " characters or more");
    }
    // Anything beyond the named ones is only counted; with five such names, two are named here as
    // "2 more".
    if (past_max_path.size() > named) {
        warnings.push_back(std::to_string(past_max_path.size() - named) + " more names would unpack to paths of " +
                           std::to_string((size_t)max_path_units) + " characters or more");
    }
    return warnings;
}

} // namespace onefile
