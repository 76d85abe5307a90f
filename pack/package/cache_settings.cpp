/*
 * Checks and builds the cache settings for --cache: safe folder names, the folder template's
 * validation and token resolution, and the settings bytes that list the package's directories and
 * files with each content's hash. cache_content_feed receives the uncompressed record stream
 * through its writer, hashing every byte into a stream digest and passing the same bytes to
 * record_content_hashes, which parses the records and hashes each one's content with xxh64.
 * settings must come after the whole stream was fed: it finishes the digest, keeps its first
 * bytes, and hands them with the per-record hashes to build_cache_settings, which requires one
 * hash per entry.
 */
#include "pack/package/cache_settings.h"

#include "launcher/common/path_tokens.h"
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <algorithm>
#include <map>

namespace onefile {

// An entry with this name, in any case, is refused by check_cache_names.
const char16_t cache_record_name[] = u"" ONEFILE_COMPLETION_RECORD_NAME;

namespace {

// Only a to z change, so comparisons with device names and token texts ignore case for ASCII
// letters alone.
std::u16string ascii_upper(std::u16string text)
{
    for (char16_t& unit : text) {
        if (unit >= u'a' && unit <= u'z') {
            unit = (char16_t)(unit - u'a' + u'A');
        }
    }
    return text;
}

// A name that is a valid single Windows folder name.
std::u16string safe_folder_name(const std::u16string& text)
{
    std::u16string name;
    for (char16_t unit : text) {
        // Control units and each listed character become '_'; braces are among them, so a name put
        // into a template can never form a token.
        bool refused = unit < 0x20 || std::u16string(u"<>:\"/\\|?*{}").find(unit) != std::u16string::npos;
        name += refused ? u'_' : unit;
    }
    // Trailing dots and spaces, then leading spaces, are removed: " my app. " becomes "my app".
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
        name.pop_back();
    }
    while (!name.empty() && name.front() == u' ') {
        name.erase(name.begin());
    }
    // A name left empty, such as "...", becomes "app".
    if (name.empty()) {
        return u"app";
    }
    // The part before the first dot is compared with the device names, so "nul.txt" becomes
    // "_nul.txt" while "nullify" stays as it is.
    std::u16string upper = ascii_upper(name.substr(0, name.find(u'.')));
    static const char16_t* const devices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"COM1", u"COM2", u"COM3",
                                              u"COM4", u"COM5", u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1",
                                              u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};
    for (const char16_t* device : devices) {
        if (upper == device) {
            return u"_" + name;
        }
    }
    return name;
}

std::vector<std::u16string> split_components(const std::u16string& text)
{
    // Empty parts are kept: "a\\\\b" gives "a", "" and "b", and an empty text gives one empty
    // part; check_cache_template relies on these to find empty folders.
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(u'\\', start);
        parts.push_back(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A token as written ("{DIGEST}"), from the launchers' table.
std::u16string token_text(int id)
{
    const char* text = path_tokens[id].text;
    // Each byte of the table's text becomes one UTF-16 unit.
    return std::u16string(text, text + path_tokens[id].text_length);
}

// The tokens that have flag, each as written, with separator between them
// and last_separator before the last one.
std::string token_list(uint32_t flag, const char* separator, const char* last_separator)
{
    std::vector<std::string> texts;
    for (int id = 0; id < path_token_count; id++) {
        if (token_has(id, flag)) {
            texts.push_back(path_tokens[id].text);
        }
    }
    std::string list;
    for (size_t i = 0; i < texts.size(); i++) {
        // With texts A, B and C, separator ", " and last_separator " or ", the list is "A, B or
        // C".
        list += (i == 0 ? "" : i + 1 == texts.size() ? last_separator : separator) + texts[i];
    }
    return list;
}

// Whether upper (a template in upper case) starts with a token of flag.
bool starts_with_token(const std::u16string& upper, uint32_t flag)
{
    for (int id = 0; id < path_token_count; id++) {
        // rfind with position 0 tests only whether upper begins with the token's text.
        if (token_has(id, flag) && upper.rfind(token_text(id), 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// The product's folder name: the product name, else the program's name
// without its extension.
static std::u16string product_folder_name(const std::u16string& product, const std::u16string& program)
{
    std::u16string name = product;
    if (name.empty()) {
        // With no product and a program "C:\\tools\\app.exe", the name is "app"; the dot > 0 test
        // keeps a name such as ".hidden" whole.
        size_t slash = program.find_last_of(u"\\/");
        name = slash == std::u16string::npos ? program : program.substr(slash + 1);
        size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos && dot > 0) {
            name.erase(dot);
        }
    }
    return safe_folder_name(name);
}

std::u16string checked_cache_name(const std::string& name)
{
    // A folder name on both systems: at most 255 UTF-16 units on Windows
    // and 255 bytes on Linux; a name never has fewer UTF-8 bytes than
    // UTF-16 units.
    enum { longest_name = 255 };
    // Checks run in order: valid UTF-8, not empty, at most 255 bytes (which also bounds the UTF-16
    // units), then no change by safe_folder_name, whose result is shown as the suggestion.
    std::optional<std::u16string> converted = utf8_to_utf16(name);
    if (!converted) {
        throw pack_error("--name is not valid UTF-8");
    }
    if (name.empty()) {
        throw pack_error("--name is empty: give the product folder's name");
    }
    if (name.size() > longest_name) {
        throw pack_error("--name '" + name + "' is longer than 255 bytes");
    }
    std::u16string safe = safe_folder_name(*converted);
    if (safe != *converted) {
        throw pack_error("--name '" + name + "' is not a safe folder name; for example '" + utf16_to_utf8(safe) +
                         "' would be");
    }
    return safe;
}

std::u16string default_cache_template(const std::u16string& product, const std::u16string& program)
{
    // The digest token comes last, as check_cache_template requires of every template.
    return token_text(token_cache_dir) + u"\\onefile\\" + product_folder_name(product, program) + u"\\" +
           token_text(token_digest);
}

std::u16string resolve_package_tokens(const std::u16string& folder_template, const std::u16string& product,
                                      const std::u16string& program, const std::optional<std::u16string>& company,
                                      const std::optional<std::u16string>& version)
{
    std::u16string resolved;
    size_t position = 0;
    // Only the product, company and version tokens are replaced; any other token between braces is
    // copied as written.
    while (position < folder_template.size()) {
        size_t open = folder_template.find(u'{', position);
        // Without a '{', close stays npos and the loop ends; the text from position on is appended
        // after the loop.
        size_t close = open == std::u16string::npos ? open : folder_template.find(u'}', open);
        if (close == std::u16string::npos) {
            break;
        }
        resolved += folder_template.substr(position, open - position);
        std::u16string token = folder_template.substr(open, close + 1 - open);
        // The token's name is looked up without its braces.
        int id = find_path_token(token.data() + 1, token.size() - 2);
        if (id == token_product) {
            token = product_folder_name(product, program);
        } else if (id == token_company || id == token_version) {
            const std::optional<std::u16string>& value = id == token_company ? company : version;
            if (!value) {
                throw usage_error{"--cache-dir uses " + utf16_to_utf8(token) + ": pass " +
                                  (id == token_company ? "--company" : "--file-version") + " too"};
            }
            // Company and version go through safe_folder_name, so they can add neither separators
            // nor tokens to the path.
            token = safe_folder_name(*value);
        }
        resolved += token;
        position = close + 1;
    }
    // Appends whatever follows the last replaced token, including a '{' that has no '}' after it.
    return resolved + folder_template.substr(std::min(position, folder_template.size()));
}

bool uses_product_token(const std::u16string& folder_template)
{
    size_t open = 0;
    // A '{' with no '}' after it ends the search with false; stepping one past each '{' lets a
    // later '{' before the same '}' be tried as a token start too.
    while ((open = folder_template.find(u'{', open)) != std::u16string::npos) {
        size_t close = folder_template.find(u'}', open);
        if (close == std::u16string::npos) {
            return false;
        }
        if (find_path_token(folder_template.data() + open + 1, close - open - 1) == token_product) {
            return true;
        }
        open += 1;
    }
    return false;
}

std::vector<std::string> check_cache_template(const std::u16string& folder_template, path_style paths)
{
    // Errors are thrown; the returned list holds warnings only, empty when the template starts in
    // a per-user folder.
    bool posix = paths == path_style::posix;
    std::string shown = "--cache-dir '" + utf16_to_utf8(folder_template) + "'";
    if (folder_template.size() > 1000) {
        throw pack_error(shown + " is longer than 1000 characters");
    }
    if (folder_template.find(u'/') != std::u16string::npos) {
        throw pack_error(shown + ": separate folders with '\\', not '/'");
    }
    // Every token must be one the launcher knows and that stays the same
    // from one start to the next (launcher/common/path_tokens.h).
    size_t position = 0;
    // Braces must alternate: each '{' needs a '}' before the next brace, so "{A{B}" fails at its
    // second '{' and a '}' met first is unpaired.
    while ((position = folder_template.find_first_of(u"{}", position)) != std::u16string::npos) {
        if (folder_template[position] == u'}') {
            throw pack_error(shown + " has a '}' without its '{'");
        }
        size_t close = folder_template.find_first_of(u"{}", position + 1);
        if (close == std::u16string::npos || folder_template[close] != u'}') {
            throw pack_error(shown + " has a '{' without its '}'");
        }
        int id = find_path_token(folder_template.data() + position + 1, close - position - 1);
        if (!token_has(id, token_in_cache_template)) {
            throw pack_error(shown + ": {" + utf16_to_utf8(folder_template.substr(position + 1, close - position - 1)) +
                             "} cannot be used here (tokens: " + token_list(token_in_cache_template, " ", " ") +
                             ")");
        }
        position = close + 1;
    }

    std::u16string upper = ascii_upper(folder_template);
    // A drive start is a letter, ':' and '\\', as in "C:\\"; drive and UNC starts count only for
    // Windows paths, and a POSIX root is written with '\\' because '/' was refused above.
    bool drive = !posix && upper.size() >= 3 && upper[0] >= u'A' && upper[0] <= u'Z' && upper[1] == u':' &&
                 upper[2] == u'\\';
    bool unc = !posix && upper.rfind(u"\\\\", 0) == 0;
    bool root = posix && upper.rfind(u"\\", 0) == 0;
    bool folder_token = starts_with_token(upper, token_starts_cache_template);
    if (!drive && !unc && !root && !folder_token) {
        throw pack_error(shown + " must start with " + token_list(token_starts_cache_template, ", ", ", ") +
                         " or an absolute path");
    }
    const std::u16string digest = token_text(token_digest);
    const std::string digest_shown = utf16_to_utf8(digest);
    // Leading backslashes are dropped before splitting so that they make no empty parts; a drive's
    // "C:" stays the first part, which is why ':' is allowed only there.
    std::vector<std::u16string> parts = split_components(unc ? upper.substr(2) : root ? upper.substr(1) : upper);
    for (size_t i = 0; i < parts.size(); i++) {
        const std::u16string& part = parts[i];
        if (part.empty() || part == u"." || part == u"..") {
            throw pack_error(shown + " has an empty, '.' or '..' folder");
        }
        if (part.find(u':') != std::u16string::npos && !(i == 0 && drive)) {
            throw pack_error(shown + " has a ':' inside a folder name");
        }
        // The digest token may appear in no folder but the last.
        if (part.find(digest) != std::u16string::npos && i + 1 != parts.size()) {
            throw pack_error(shown + ": " + digest_shown + " goes only in the last folder");
        }
    }
    // At least two folders and a last one that is exactly the digest token give every content its
    // own folder below a shared parent.
    if (parts.size() < 2 || parts.back() != digest) {
        throw pack_error(shown + ": the last folder must be " + digest_shown + " (for example " +
                         utf16_to_utf8(token_text(token_cache_dir) + u"\\MyCompany\\MyApp\\" + digest) +
                         "), so that every content gets its own folder");
    }
    std::vector<std::string> warnings;
    if (!starts_with_token(upper, token_per_user_folder)) {
        // Where other users can create folders ({TEMP} of a service is
        // C:\Windows\Temp; C:\ProgramData and a drive's root let every user
        // add folders), they can make the folders of this template first.
        std::vector<std::u16string> shown_parts =
            split_components(unc ? folder_template.substr(2) : root ? folder_template.substr(1) : folder_template);
        std::string start = utf16_to_utf8(shown_parts.front());
        if (root) {
            start = "/" + start;
        } else if (unc) {
            start = "\\\\" + start + "\\" + utf16_to_utf8(shown_parts[1]);
        } else if (drive) {
            start += "\\";
        }
        warnings.push_back(shown + " does not start in a per-user folder (" +
                           token_list(token_per_user_folder, ", ", " or ") + "): other users may "
                                   "be able to create folders below " + start + ". The launcher uses the cache only "
                                   "when every folder below " + start + " belongs to the user, " +
                                   (posix ? "or root" : "SYSTEM or the Administrators") +
                                   " and nobody else may write to it; otherwise each start unpacks "
                                   "into a folder of its own, as without --cache");
    }
    return warnings;
}

void check_cache_names(const std::vector<package_entry>& entries)
{
    // Names are compared after fold_case, so names differing only in case are refused too.
    std::u16string record = fold_case(cache_record_name);
    for (const package_entry& entry : entries) {
        if (fold_case(entry.name) == record) {
            throw pack_error("'" + utf16_to_utf8(entry.name) +
                             "' is the name of the launcher's completion record in a cache folder; "
                             "rename it to pack with --cache");
        }
    }
}

record_content_hashes::record_content_hashes()
{
    // The parser starts at the stream's beginning, so feed must receive the record stream from its
    // first byte, in order.
    begin_record_stream(&parser_);
}

void record_content_hashes::feed(const unsigned char* data, size_t length)
{
    for (;;) {
        // The stream may arrive in pieces cut anywhere, since the parser keeps its place across
        // calls; one hash is pushed as each record finishes.
        switch (next_record_step(&parser_, &data, &length, 0)) {
        case record_size_read:
            content_ = xxh64();
            break;
        case record_content_read:
            content_.update(parser_.content, parser_.content_length);
            break;
        case record_finished:
            hashes_.push_back(content_.finish());
            break;
        case record_name_read:
            break;
        default:
            // The input is used up, or the stream has ended (the writer
            // checked every name's length before it began).
            return;
        }
    }
}

std::vector<unsigned char> build_cache_settings(const std::vector<package_entry>& entries,
                                                const package_digest& digest,
                                                const std::u16string& folder_template,
                                                const std::vector<uint64_t>& content_hashes)
{
    // An empty list is refused here because entries.front() is used below.
    if (entries.empty()) {
        throw pack_error("nothing to pack");
    }
    if (content_hashes.size() != entries.size()) {
        throw pack_error("internal error: the content hashes do not match the files packed");
    }
    std::vector<std::u16string> directories;
    std::map<std::u16string, uint32_t> directory_index;
    struct file_row {
        uint32_t directory;
        std::u16string name;
        uint64_t size;
        uint64_t hash;
    };
    std::vector<file_row> files;
    std::map<std::u16string, size_t> file_index;
    // Directories are numbered in the order they are first seen, with "" for top-level names:
    // "a.txt", "lib\\x", "b.txt" give "" as 0 and "lib" as 1.
    for (size_t index = 0; index < entries.size(); index++) {
        const package_entry& entry = entries[index];
        size_t cut = entry.name.rfind(u'\\');
        std::u16string directory = cut == std::u16string::npos ? std::u16string() : entry.name.substr(0, cut);
        std::u16string leaf = cut == std::u16string::npos ? entry.name : entry.name.substr(cut + 1);
        auto known = directory_index.find(directory);
        if (known == directory_index.end()) {
            known = directory_index.emplace(directory, (uint32_t)directories.size()).first;
            directories.push_back(directory);
        }
        auto seen = file_index.find(entry.name);
        // A name met again keeps its first row's place, but its size and hash become those of the
        // later entry.
        if (seen != file_index.end()) {
            files[seen->second].size = entry.size;
            files[seen->second].hash = content_hashes[index];
        } else {
            file_index.emplace(entry.name, files.size());
            files.push_back({known->second, leaf, entry.size, content_hashes[index]});
        }
    }

    byte_builder out;
    // Layout: magic, digest, the template's length in UTF-16 units and its units, the first
    // entry's name likewise, the directories, then each file's directory number, leaf name, size
    // and content hash.
    out.append(reinterpret_cast<const unsigned char*>(cache_magic), sizeof cache_magic);
    out.append(digest.data(), digest.size());
    out.u32((uint32_t)folder_template.size());
    out.utf16(folder_template);
    out.u32((uint32_t)entries.front().name.size());
    out.utf16(entries.front().name);
    out.u32((uint32_t)directories.size());
    for (const std::u16string& directory : directories) {
        out.u16((uint16_t)directory.size());
        out.utf16(directory);
    }
    out.u32((uint32_t)files.size());
    for (const file_row& file : files) {
        out.u32(file.directory);
        out.u16((uint16_t)file.name.size());
        out.utf16(file.name);
        out.u64(file.size);
        out.u64(file.hash);
    }
    return out.bytes;
}

byte_writer cache_content_feed::feed()
{
    // The writer keeps this, so the feed object must outlive every call to it; each byte goes both
    // to the stream digest and to the per-record hashes.
    return [this](const unsigned char* data, size_t length) {
        stream_.update(data, length);
        hashes_.feed(data, length);
    };
}

void cache_content_feed::also_digest(const std::vector<unsigned char>& bytes)
{
    // These bytes enter the digest only, not the per-record hashes.
    stream_.update(bytes.data(), bytes.size());
}

std::vector<unsigned char> cache_content_feed::settings(const std::vector<package_entry>& entries,
                                                        const std::u16string& folder_template)
{
    // Finishing the stream hash ends the digest, so settings is called once, after all bytes were
    // fed; only the first digest.size() of its 32 bytes are kept.
    std::array<unsigned char, 32> full = stream_.finish();
    package_digest digest;
    std::copy(full.begin(), full.begin() + digest.size(), digest.begin());
    return build_cache_settings(entries, digest, folder_template, hashes_.hashes());
}

} // namespace onefile
