#include "pack/package/input_files.h"

#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <algorithm>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace onefile {

namespace {

std::string printable(const fs::path& path)
{
    return "'" + printable_path(path) + "'";
}

// The status of `path` as packing sees it: a symbolic link is refused
// unless links are followed, and then it must lead somewhere.
fs::file_status checked_status(const fs::path& path, const input_options& options)
{
    std::error_code error;
    fs::file_status link = fs::symlink_status(path, error);
    if (error) {
        throw pack_error("cannot read " + printable(path) + ": " + error.message());
    }
    if (!fs::is_symlink(link)) {
        return link;
    }
    if (!options.follow_symlinks) {
        throw pack_error(printable(path) + " is a symbolic link; pass --follow-symlinks to pack what it points to");
    }
    fs::file_status target = fs::status(path, error);
    if (error || !fs::exists(target)) {
        throw pack_error(printable(path) + " is a symbolic link to nothing");
    }
    return target;
}

void refuse_special(const fs::path& path)
{
    throw pack_error(printable(path) + " is not a regular file (a device, socket or FIFO); only regular files are packed");
}

uint64_t size_of(const fs::path& path)
{
    std::error_code error;
    uint64_t size = fs::file_size(path, error);
    if (error) {
        throw pack_error("cannot read " + printable(path) + ": " + error.message());
    }
    return size;
}

std::u16string utf16_component(const fs::path& component, const fs::path& whole, path_style paths)
{
    std::optional<std::u16string> name = path_to_utf16(component);
    if (!name) {
        throw pack_error("the name of " + printable(whole) + " is not valid UTF-8, so it has no UTF-16 form for Windows");
    }
    if (name->find(u'\\') != std::u16string::npos) {
        if (paths == path_style::posix) {
            throw pack_error("the name of " + printable(whole) +
                             " contains '\\', which a Linux package cannot carry: the launcher takes it as a folder "
                             "separator");
        }
        throw pack_error("the name of " + printable(whole) + " contains '\\', which Windows takes as a folder separator");
    }
    return *name;
}

class folder_walker {
public:
    explicit folder_walker(const input_options& options) : options_(options) {}

    void walk(const fs::path& folder, const std::u16string& prefix)
    {
        std::error_code error;
        fs::path canonical = fs::canonical(folder, error);
        if (!error && !active_.insert(canonical).second) {
            throw pack_error(printable(folder) + " is a symbolic link into its own folder");
        }
        std::vector<fs::path> children;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            children.push_back(it->path());
        }
        if (error) {
            throw pack_error("cannot list " + printable(folder) + ": " + error.message());
        }
        for (const fs::path& child : children) {
            std::u16string name = prefix + utf16_component(child.filename(), child, options_.paths);
            fs::file_status status = checked_status(child, options_);
            if (fs::is_directory(status)) {
                walk(child, name + u"\\");
            } else if (fs::is_regular_file(status)) {
                entries.push_back(package_entry{name, child, size_of(child)});
            } else {
                refuse_special(child);
            }
        }
        active_.erase(canonical);
    }

    std::vector<package_entry> entries;

private:
    const input_options& options_;
    std::set<fs::path> active_;
};

std::u16string package_name(const std::string& text, const fs::path& source)
{
    std::optional<std::u16string> name = utf8_to_utf16(text);
    if (!name) {
        throw pack_error("the name given for " + printable(source) + " is not valid UTF-8");
    }
    std::replace(name->begin(), name->end(), u'/', u'\\');
    return *name;
}

// PROGRAM is a path inside FOLDER, but a shell's completion writes it
// from where the user stands, FOLDER included ("apps/esb/esbuild.exe" for
// the folder "apps/esb"). Such a path, read from the current folder, that
// lies inside FOLDER gives the program's path inside it; compared as
// written (no links resolved), so it names the same entry the listing does.
std::optional<std::u16string> inside_folder(const std::string& entry, const fs::path& folder)
{
    std::string slashed = entry;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::error_code error;
    fs::path program = fs::absolute(fs::u8path(slashed), error).lexically_normal();
    fs::path base = fs::absolute(folder, error).lexically_normal();
    if (error) {
        return std::nullopt;
    }
    if (base.filename().empty() && base.has_relative_path()) {
        base = base.parent_path();  // "apps/esb/" as "apps/esb"
    }
    fs::path relative = program.lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") {
        return std::nullopt;
    }
    std::optional<std::u16string> name = path_to_utf16(relative);
    if (name) {
        std::replace(name->begin(), name->end(), u'/', u'\\');
    }
    return name;
}

} // namespace

std::vector<package_entry> collect_folder(const fs::path& folder, const std::string& entry, const input_options& options)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw pack_error(printable(folder) + " is not a folder");
    }
    folder_walker walker(options);
    walker.walk(folder, u"");
    std::vector<package_entry> entries = std::move(walker.entries);
    std::sort(entries.begin(), entries.end(),
              [](const package_entry& a, const package_entry& b) { return a.name < b.name; });

    std::u16string wanted = package_name(entry, folder / fs::u8path(entry));
    while (wanted.size() > 2 && wanted.compare(0, 2, u".\\") == 0) {
        wanted.erase(0, 2);
    }
    auto named = [&](const std::u16string& name) {
        return std::find_if(entries.begin(), entries.end(), [&](const package_entry& e) { return e.name == name; });
    };
    auto found = named(wanted);
    std::optional<std::u16string> inside;
    if (found == entries.end() && (inside = inside_folder(entry, folder))) {
        found = named(*inside);
    }
    if (found == entries.end()) {
        std::string hint;
        for (const package_entry& e : entries) {
            std::u16string folded = fold_case(e.name);
            if (folded == fold_case(wanted) || (inside && folded == fold_case(*inside))) {
                hint = "; did you mean '" + utf16_to_utf8(e.name) + "'? (letter case counts)";
                break;
            }
        }
        throw pack_error("the program " + printable(fs::u8path(entry)) + " is not a regular file inside " +
                         printable(folder) + hint);
    }
    std::rotate(entries.begin(), found, found + 1);
    return entries;
}

std::vector<package_entry> collect_named_files(const std::vector<named_file>& files, const input_options& options)
{
    std::vector<package_entry> entries;
    for (const named_file& file : files) {
        fs::file_status status = checked_status(file.source, options);
        if (fs::is_directory(status)) {
            throw pack_error(printable(file.source) + " is a folder; name each file, or pack the folder");
        }
        if (!fs::is_regular_file(status)) {
            refuse_special(file.source);
        }
        // On Linux '\' is a character of a file's name like any other; in a
        // Linux package's name it would be a separator all the same.
        if (options.paths == path_style::posix && file.name.find('\\') != std::string::npos) {
            throw pack_error("the name '" + file.name + "' given for " + printable(file.source) +
                             " contains '\\', which a Linux package cannot carry: separate folders with '/'");
        }
        entries.push_back(package_entry{package_name(file.name, file.source), file.source, size_of(file.source)});
    }
    return entries;
}

} // namespace onefile
