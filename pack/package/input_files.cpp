/*
 * Turns the user's folder, or the user's (name, file) pairs, into the sorted entry list the packer
 * writes, refusing anything that is not packed before any data is read. collect_folder has
 * folder_walker recurse through the folder, read each child's status through checked_status, turn
 * names into UTF-16 joined by '\', and either follow, refuse or record symbolic links. A link is
 * recorded only when the caller passes a links vector and links are not followed; inside_link then
 * resolves its target and rewrites it as a relative path inside the folder. The program is then
 * found by its package name, or through inside_folder for a path typed from the current folder,
 * and moved to the front. collect_named_files checks each pair and keeps the order it was given.
 */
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
    // symlink_status does not follow a link, so the link itself is seen here; fs::status below
    // follows it, and an error or a missing target there means the link leads nowhere.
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
    // path_to_utf16 gives no value for a name that is not valid UTF-8. A '\' in a component is
    // refused for both target systems, and only the message differs: on Windows it is a separator,
    // and the Linux launcher reads it as one too.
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

std::string link_refusal(const fs::path& link, const fs::path& target, const std::string& why)
{
    return printable(link) + " is a symbolic link to " + printable(target) + ", " + why +
           "; pass --follow-symlinks to pack what it points to";
}

// The link at `link`, in the folder `root` at the folder components
// `folder` (real folders, no links), as a package link, or a refusal.
package_link inside_link(const fs::path& root, const std::vector<fs::path>& folder, const fs::path& link,
                         const std::u16string& name)
{
    std::error_code error;
    // read_symlink gives the target as it is written in the link, relative or absolute, without
    // resolving it.
    fs::path target = fs::read_symlink(link, error);
    if (error) {
        throw pack_error("cannot read " + printable(link) + ": " + error.message());
    }
    // Where the target leads, as components below root, resolved as the
    // kernel would: "..", only after a real folder, steps up.
    std::vector<fs::path> at;
    // kept_as_written starts true only for a relative target. An empty component, a "." or a ".."
    // after a descent clears it, and the target is then rewritten as the shortest relative path.
    bool kept_as_written = !target.is_absolute();
    if (target.is_absolute()) {
        fs::path normal = target.lexically_normal();
        std::optional<fs::path> below;
        // Both the written root, made absolute, and the real root are tried, so an absolute target
        // written through either one counts. The first base from which the target does not climb
        // with ".." wins; for example root /srv/app and target /srv/app/lib/x.so give lib/x.so.
        for (const fs::path& base : {fs::absolute(root, error).lexically_normal(), fs::canonical(root, error)}) {
            fs::path relative = normal.lexically_relative(base);
            if (!below && !relative.empty() && *relative.begin() != "..") {
                below = relative;
            }
        }
        if (!below) {
            throw pack_error(link_refusal(link, target, "outside the folder packed"));
        }
        for (const fs::path& part : *below) {
            if (!part.empty() && part != ".") {
                at.push_back(part);
            }
        }
    } else {
        // A relative target is walked from the link's own folder, one component at a time.
        at = folder;
        bool down = false;
        for (const fs::path& part : target) {
            if (part.empty() || part == ".") {
                kept_as_written = false;
                continue;
            }
            if (part != "..") {
                at.push_back(part);
                down = true;
                continue;
            }
            // A ".." that comes after a name, as in "a/../b", is not kept as written; leading ".."
            // components are kept.
            kept_as_written = kept_as_written && !down;
            // With nothing left to pop, the ".." would climb above the root.
            if (at.empty()) {
                throw pack_error(link_refusal(link, target, "whose '..' leads out of the folder packed"));
            }
            // This is the folder that ".." leaves. If it is a symbolic link, the kernel's ".."
            // would go to the parent of the link's target and not to the parent as written, so the
            // link is refused.
            fs::path above = root;
            for (const fs::path& step : at) {
                above /= step;
            }
            if (fs::is_symlink(fs::symlink_status(above, error))) {
                throw pack_error(link_refusal(link, target, "whose '..' follows a symbolic link"));
            }
            at.pop_back();
        }
    }
    // The lexical walk alone does not prove where the link leads, so the link is also resolved for
    // real and must exist and lie below the real root.
    if (!fs::exists(fs::status(link, error))) {
        throw pack_error(printable(link) + " is a symbolic link to nothing");
    }
    fs::path resolved = fs::canonical(link, error);
    fs::path root_resolved = fs::canonical(root, error);
    fs::path inside = resolved.lexically_relative(root_resolved);
    if (error || inside.empty() || *inside.begin() == "..") {
        throw pack_error(link_refusal(link, target, "which leads outside the folder packed"));
    }
    // Absolute, or with "." or ".." inside: the same place by the shortest
    // way from the link's folder.
    if (!kept_as_written) {
        // This is the shortest way from the link's folder to the place it leads: skip the shared
        // leading components, add one ".." for each remaining folder component, then the rest. For
        // a link in a/b that leads to a/c/d, the shared part is 1 component, which gives "../c/d";
        // a link that leads to its own folder gives ".".
        size_t common = 0;
        while (common < folder.size() && common < at.size() && folder[common] == at[common]) {
            common++;
        }
        fs::path relative;
        for (size_t i = common; i < folder.size(); i++) {
            relative /= "..";
        }
        for (size_t i = common; i < at.size(); i++) {
            relative /= at[i];
        }
        target = relative.empty() ? fs::path(".") : relative;
    }
    std::optional<std::u16string> units = path_to_utf16(target);
    if (!units) {
        throw pack_error("the target of " + printable(link) + " is not valid UTF-8");
    }
    // Every link comes from a folder for a Linux package, where the launcher would read a '\' in
    // the target as a separator.
    if (units->find(u'\\') != std::u16string::npos) {
        throw pack_error("the target of " + printable(link) +
                         " contains '\\', which a Linux package cannot carry: the launcher takes it as a folder "
                         "separator");
    }
    return package_link{name, *units, link};
}

class folder_walker {
public:
    // links_ is null when links are followed, so each link then goes through checked_status and
    // its target is walked or packed.
    folder_walker(const input_options& options, const fs::path& root, std::vector<package_link>* links)
        : options_(options), root_(root), links_(options.follow_symlinks ? nullptr : links)
    {
    }

    void walk(const fs::path& folder, const std::u16string& prefix)
    {
        std::error_code error;
        // active_ holds the real paths of the folders currently on the recursion path. Meeting one
        // of them again means a followed link loops back into a folder that holds it. A folder
        // reached twice by separate branches is allowed, because the path is erased at the end of
        // the walk.
        fs::path canonical = fs::canonical(folder, error);
        if (!error && !active_.insert(canonical).second) {
            throw pack_error(printable(folder) + " is a symbolic link into its own folder");
        }
        std::vector<fs::path> children;
        // All children are listed before any is visited, and a listing error stops the loop and is
        // reported below.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            children.push_back(it->path());
        }
        if (error) {
            throw pack_error("cannot list " + printable(folder) + ": " + error.message());
        }
        for (const fs::path& child : children) {
            // prefix carries the parent folders' names, each ending in '\', so "lib\x.so" is built
            // as u"lib\\" + u"x.so".
            std::u16string name = prefix + utf16_component(child.filename(), child, options_.paths);
            if (links_ != nullptr && fs::is_symlink(fs::symlink_status(child, error))) {
                links_->push_back(inside_link(root_, folder_, child, name));
                continue;
            }
            fs::file_status status = checked_status(child, options_);
            if (fs::is_directory(status)) {
                // folder_ is pushed around the recursion so that inside_link sees the components
                // of the folder that holds the link.
                folder_.push_back(child.filename());
                walk(child, name + u"\\");
                folder_.pop_back();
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
    fs::path root_;
    // Where a link found goes; null: links are followed or refused.
    std::vector<package_link>* links_;
    // The folders from the root down to the one being walked.
    std::vector<fs::path> folder_;
    // The real paths of the folders being walked, used for loop detection.
    std::set<fs::path> active_;
};

std::u16string package_name(const std::string& text, const fs::path& source)
{
    std::optional<std::u16string> name = utf8_to_utf16(text);
    if (!name) {
        throw pack_error("the name given for " + printable(source) + " is not valid UTF-8");
    }
    // Both separators are allowed in a given name and stored as '\': "lib/a.dll" becomes
    // "lib\a.dll".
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
    // A '\' is turned into '/' first, so a path typed either way is split into components on Linux
    // as well.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::error_code error;
    fs::path program = fs::absolute(fs::u8path(slashed), error).lexically_normal();
    fs::path base = fs::absolute(folder, error).lexically_normal();
    if (error) {
        return std::nullopt;
    }
    // lexically_normal keeps a trailing empty component after "apps/esb/", and lexically_relative
    // would not match it.
    if (base.filename().empty() && base.has_relative_path()) {
        base = base.parent_path();  // "apps/esb/" as "apps/esb"
    }
    fs::path relative = program.lexically_relative(base);
    // "." means the entry names the folder itself, and ".." or an empty result means it lies
    // outside the folder.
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

std::vector<package_entry> collect_folder(const fs::path& folder, const std::string& entry, const input_options& options,
                                          std::vector<package_link>* links)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw pack_error(printable(folder) + " is not a folder");
    }
    // The vector is emptied first, so entries from an earlier call do not remain.
    if (links != nullptr) {
        links->clear();
    }
    folder_walker walker(options, folder, links);
    walker.walk(folder, u"");
    if (links != nullptr) {
        // std::u16string comparison orders the names by UTF-16 code unit.
        std::sort(links->begin(), links->end(),
                  [](const package_link& a, const package_link& b) { return a.name < b.name; });
    }
    std::vector<package_entry> entries = std::move(walker.entries);
    std::sort(entries.begin(), entries.end(),
              [](const package_entry& a, const package_entry& b) { return a.name < b.name; });

    // The second argument is used only to name the file in an error. Each leading ".\" is dropped,
    // so "./././main.exe" looks for "main.exe".
    std::u16string wanted = package_name(entry, folder / fs::u8path(entry));
    while (wanted.size() > 2 && wanted.compare(0, 2, u".\\") == 0) {
        wanted.erase(0, 2);
    }
    auto named = [&](const std::u16string& name) {
        return std::find_if(entries.begin(), entries.end(), [&](const package_entry& e) { return e.name == name; });
    };
    auto found = named(wanted);
    std::optional<std::u16string> inside;
    // inside_folder is tried only when the name as given matches no entry.
    if (found == entries.end() && (inside = inside_folder(entry, folder))) {
        found = named(*inside);
    }
    if (found == entries.end()) {
        std::string hint;
        for (const package_entry& e : entries) {
            std::u16string folded = fold_case(e.name);
            // fold_case compares the names without letter case only to build the hint; the lookup
            // itself matched them exactly.
            if (folded == fold_case(wanted) || (inside && folded == fold_case(*inside))) {
                hint = "; did you mean '" + utf16_to_utf8(e.name) + "'? (letter case counts)";
                break;
            }
        }
        // The program is started from its own file, never through a link.
        for (const package_link& link : links != nullptr ? *links : std::vector<package_link>()) {
            if (link.name == wanted || (inside && link.name == *inside)) {
                hint = "; it is a symbolic link to '" + utf16_to_utf8(link.target) +
                       "' there: name the file it leads to";
            }
        }
        throw pack_error("the program " + printable(fs::u8path(entry)) + " is not a regular file inside " +
                         printable(folder) + hint);
    }
    // std::rotate moves only the program to the front and keeps the other entries in name order:
    // [a, b, main, c] becomes [main, a, b, c].
    std::rotate(entries.begin(), found, found + 1);
    return entries;
}

std::vector<package_entry> collect_named_files(const std::vector<named_file>& files, const input_options& options)
{
    std::vector<package_entry> entries;
    for (const named_file& file : files) {
        // Links here are followed or refused through checked_status, never recorded. The entries
        // keep the order of files and are not sorted.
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
