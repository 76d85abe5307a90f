// Reads a package back without running it, for every target the same
// way: the target that wrote it opens it and adds its own lines and file
// modes (targets/target.h); the files are read through the one attached
// data reader.
#include "pack/package_contents.h"

#include "pack/package/attached_data_reader.h"
#include "pack/package/entry_settings.h"
#include "pack/package/package_names.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/support/utf16.h"
#include "pack/target_list.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace onefile {

namespace {

std::unique_ptr<opened_package> open_package(const fs::path& path)
{
    auto file = std::make_unique<input_file>(path);
    unsigned char start[4] = {};
    size_t got = 0;
    if (file->size() >= sizeof start) {
        file->read_at(0, start, sizeof start);
        got = sizeof start;
    }
    return target_of_file(start, got).open_package(std::move(file));
}

attached_data_reader reader_of(opened_package& package)
{
    return attached_data_reader(*package.file, package.attached_offset, package.attached_size);
}

// A stored name ('\' or '/' separated, checked by launcher_refusal) as a
// path below `folder`; empty components are dropped, as Windows drops them.
std::vector<fs::path> name_components(const std::u16string& name)
{
    std::vector<fs::path> parts;
    std::u16string component;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
            if (!component.empty()) {
#ifdef _WIN32
                parts.push_back(fs::path(std::wstring(component.begin(), component.end())));
#else
                parts.push_back(fs::u8path(utf16_to_utf8(component)));
#endif
            }
            component.clear();
        } else {
            component += name[i];
        }
    }
    return parts;
}

// Creates (or finds) every folder on the way to a file below `folder` and
// returns the file's path; a symbolic link or a file on the way is refused.
fs::path prepare_path(const fs::path& folder, const std::vector<fs::path>& parts, const std::u16string& name)
{
    fs::path at = folder;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        at /= parts[i];
        std::error_code error;
        fs::file_status status = fs::symlink_status(at, error);
        if (fs::is_symlink(status)) {
            throw pack_error(quoted(at) + " is a symbolic link; '" + printable_text(name) +
                             "' is not written through it");
        }
        if (!fs::exists(status)) {
            fs::create_directory(at, error);
            if (error) {
                throw pack_error("cannot create " + quoted(at) + ": " + error.message());
            }
        } else if (!fs::is_directory(status)) {
            throw pack_error(quoted(at) + " is not a folder; '" + printable_text(name) + "' needs it as one");
        }
    }
    return at / parts.back();
}

void write_content(attached_data_reader& reader, uint64_t size, const fs::path& path, file_mode_rule mode)
{
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) {
        throw pack_error(quoted(path) + " is a folder");
    }
    // Written beside and renamed into place: the rename replaces whatever
    // entry is there (a symbolic link included) rather than writing
    // through it.
    file_beside file(path, "part");
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t left = size;
    while (left > 0) {
        size_t got = reader.read_content(buffer.data(), buffer.size());
        file.file().write(buffer.data(), got);
        left -= got;
    }
    file.file().close();
#ifndef _WIN32
    if (mode != file_mode_rule::as_made) {
        const fs::perms execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        std::error_code mode_error;
        fs::perms perms = fs::status(file.temporary_path(), mode_error).permissions();
        // Execute bits wherever the read bits are, as the umask left them.
        fs::perms wanted = perms & ~execute;
        if (mode == file_mode_rule::executable) {
            wanted |= fs::perms::owner_exec;
            if ((perms & fs::perms::group_read) != fs::perms::none) {
                wanted |= fs::perms::group_exec;
            }
            if ((perms & fs::perms::others_read) != fs::perms::none) {
                wanted |= fs::perms::others_exec;
            }
        }
        if (!mode_error) {
            fs::permissions(file.temporary_path(), wanted, fs::perm_options::replace, mode_error);
        }
        if (mode_error) {
            throw pack_error("cannot set the mode of " + quoted(path) + ": " + mode_error.message());
        }
    }
#else
    (void)mode;
#endif
    file.commit();
}

// A link made where `path` is, after every file: what stands there (but a
// folder) is replaced, and the link is never followed.
void write_link(const fs::path& path, const std::u16string& target)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) {
        throw pack_error(quoted(path) + " is a folder");
    }
    error.clear();
    if (fs::exists(status) || fs::is_symlink(status)) {
        fs::remove(path, error);
    }
    if (!error) {
        fs::create_symlink(fs::u8path(utf16_to_utf8(target)), path, error);
    }
    if (error) {
        throw pack_error("cannot create the symbolic link " + quoted(path) + ": " + error.message());
    }
}

} // namespace

void list_package(const fs::path& path, std::FILE* out)
{
    std::unique_ptr<opened_package> package = open_package(path);
    attached_data_reader reader = reader_of(*package);
    attached_record record;
    uint64_t files = 0;
    uint64_t bytes = 0;
    while (reader.next_record(record)) {
        package->list_file(record, reader, out);
        files++;
        bytes += record.size;
    }
    package->list_files_end(files, out);
    uint64_t compressed = package->attached_size;
    std::fprintf(out, "%llu file%s, %llu bytes, packed into %llu bytes (ratio %.2f)\n", (unsigned long long)files,
                 files == 1 ? "" : "s", (unsigned long long)bytes, (unsigned long long)compressed,
                 compressed ? (double)bytes / (double)compressed : 0.0);
    package->list_settings(files, out);
    if (std::optional<std::vector<unsigned char>> entry = package->entry_settings()) {
        for (const std::string& line : describe_entry_settings(*entry)) {
            std::fprintf(out, "program entry: %s\n", line.c_str());
        }
    }
    package->list_last(out);
}

uint64_t extract_package(const fs::path& path, const fs::path& folder)
{
    std::unique_ptr<opened_package> package = open_package(path);
    // First pass: every name checked, and the data read to its end, before
    // anything is written.
    uint64_t records = 0;
    {
        attached_data_reader reader = reader_of(*package);
        attached_record record;
        while (reader.next_record(record)) {
            if (std::optional<std::string> why = launcher_refusal(record.name)) {
                throw pack_error(quoted(path) + " holds the name '" + printable_text(record.name) + "', which " + *why +
                                 "; the launcher refuses it");
            }
            records++;
        }
    }
    package->check_file_count(records);
    const std::vector<std::pair<std::u16string, std::u16string>> links = package->links();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        throw pack_error("cannot create the folder " + quoted(folder) + (error ? ": " + error.message() : ""));
    }
    attached_data_reader reader = reader_of(*package);
    attached_record record;
    uint64_t files = 0;
    while (reader.next_record(record)) {
        fs::path target = prepare_path(folder, name_components(record.name), record.name);
        write_content(reader, record.size, target, package->mode_of(files));
        files++;
    }
    for (const auto& link : links) {
        write_link(prepare_path(folder, name_components(link.first), link.first), link.second);
    }
    return files;
}

} // namespace onefile
