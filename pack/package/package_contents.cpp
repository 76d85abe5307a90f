#include "pack/package/package_contents.h"

#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/package/attached_data_reader.h"
#include "pack/package/cache_settings.h"
#include "pack/package/entry_settings.h"
#include "pack/package/package_names.h"
#include "pack/packager.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/stub_choice.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/version_resource.h"
#include "pack/support/utf16.h"

#include "format/linux_package.h"
#include "format/splash_settings.h"
#include "pack/elf/elf_image.h"
#include "pack/package/appended_package.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace onefile {

namespace {

// The resources --list reports besides the files, in this order.
const struct {
    uint16_t type;
    uint16_t id;
    const char* label;
} extra_resources[] = {
    {rt_rcdata, splash_resource_id, "splash picture"},
    {rt_group_icon, icon_group_id, "icon"},
    {rt_version, version_resource_id, "version information"},
    {rt_rcdata, cache_settings_resource_id, "cache settings (--cache)"},
    {rt_rcdata, no_sweep_resource_id, "no sweep of old folders (--no-sweep)"},
    {rt_rcdata, entry_settings_resource_id, "program entry (--arg, --env, --cwd)"},
    {rt_rcdata, splash_settings_resource_id, "splash settings (--splash-until)"},
};

// The settings a Linux package's sections may hold, as --list names them.
const struct {
    uint32_t id;
    const char* label;
} linux_settings[] = {
    {cache_settings_resource_id, "cache settings (--cache)"},
    {no_sweep_resource_id, "no sweep of old folders (--no-sweep)"},
    {entry_settings_resource_id, "program entry (--arg, --env, --cwd)"},
};

struct opened_package {
    std::unique_ptr<input_file> file;
    uint64_t attached_offset = 0;
    uint64_t attached_size = 0;
    // A Windows package: its resources and the launcher's subsystem.
    resource_set resources;
    uint16_t subsystem = 0;
    // A Linux package: its sections by id.
    bool linux_package = false;
    std::map<uint32_t, std::vector<unsigned char>> sections;
};

// A Linux package: the launcher's ELF image, the package after it.
void open_linux_package(opened_package& package, const fs::path& path)
{
    std::optional<appended_package_layout> layout = find_appended_package(*package.file);
    if (!layout) {
        throw pack_error(quoted(path) + " holds no packed files (an ELF file without a Linux package at its end)");
    }
    package.linux_package = true;
    package.attached_offset = layout->attached_start;
    package.attached_size = layout->attached_size;
    package.sections = read_appended_sections(*package.file, *layout);
    if (package.sections.count(file_modes_section_id) == 0) {
        throw pack_error(quoted(path) + " is a damaged Linux package: it has no file modes (section " +
                         std::to_string((unsigned)file_modes_section_id) + ")");
    }
}

opened_package open_package(const fs::path& path)
{
    opened_package package;
    package.file = std::make_unique<input_file>(path);
    unsigned char start[4] = {};
    if (package.file->size() >= sizeof start) {
        package.file->read_at(0, start, sizeof start);
    }
    if (has_elf_magic(start, sizeof start)) {
        open_linux_package(package, path);
        return package;
    }
    pe_image image = read_pe_image(*package.file);
    package.subsystem = image.subsystem();
    package.resources = read_resources(*package.file, image);
    const resource* attached = package.resources.find(rt_rcdata, attached_data_resource_id);
    if (attached == nullptr) {
        throw pack_error(quoted(path) + " holds no packed files (no resource " + std::to_string(rt_rcdata) + "/" +
                         std::to_string(attached_data_resource_id) + ")");
    }
    package.attached_offset = attached->data.offset;
    package.attached_size = attached->data.size;
    return package;
}

// A Linux package's file modes, one per record: refused unless there is
// exactly one for each file.
const std::vector<unsigned char>& checked_modes(const opened_package& package, uint64_t files)
{
    const std::vector<unsigned char>& modes = package.sections.at(file_modes_section_id);
    if (modes.size() != files) {
        throw pack_error(quoted(package.file->path()) + " is a damaged Linux package: it has " +
                         std::to_string(modes.size()) + " file modes for " + std::to_string(files) + " files");
    }
    return modes;
}

// Resource 33, when present: what ends the splash besides the feedback file.
void list_splash_settings(const opened_package& package, std::FILE* out)
{
    const resource* settings = package.resources.find(rt_rcdata, splash_settings_resource_id);
    if (settings == nullptr) {
        return;
    }
    // A resource of another size is not read: it is refused as it stands.
    std::vector<unsigned char> bytes = settings->data.bytes;
    if (settings->data.in_file && settings->data.size == splash_settings_size) {
        bytes.resize(splash_settings_size);
        package.file->read_at(settings->data.offset, bytes.data(), bytes.size());
    }
    splash_until until = splash_until_feedback;
    if (!read_splash_settings(bytes.data(), bytes.size(), &until)) {
        std::fprintf(out, "splash until: the feedback file (resource %u is not understood here)\n",
                     (unsigned)splash_settings_resource_id);
    } else if (until == splash_until_window) {
        std::fprintf(out, "splash until: the program's first window, or the feedback file if sooner "
                          "(--splash-until window)\n");
    } else {
        std::fprintf(out, "splash until: the feedback file\n");
    }
}

// Icons and version information taken from the program keep the ids and
// languages they had there: any of the type counts.
bool has_program_face(const opened_package& package, uint16_t type)
{
    if (type != rt_group_icon && type != rt_version) {
        return false;
    }
    for (const resource& item : package.resources.items) {
        if (item.type == resource_key(type)) {
            return true;
        }
    }
    return false;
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

// What a file's mode becomes: a Windows package's files keep the mode
// they are made with (as the packer makes its own files: 0777 less the
// umask); a Linux package's are made executable or not by their mode byte.
enum class file_mode_rule { as_made, executable, not_executable };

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

} // namespace

// The settings a Linux package's sections hold, and its file modes.
void list_linux_settings(const opened_package& package, uint64_t files, std::FILE* out)
{
    std::string settings;
    for (const auto& section : package.sections) {
        if (section.first == file_modes_section_id) {
            continue;
        }
        std::string label = "section " + std::to_string(section.first) + " (not understood here)";
        for (const auto& known : linux_settings) {
            if (known.id == section.first) {
                label = known.label;
            }
        }
        settings += (settings.empty() ? "" : ", ") + label;
    }
    std::fprintf(out, "target: Linux x86-64\n");
    std::fprintf(out, "settings: %s\n", settings.empty() ? "none" : settings.c_str());
    uint64_t executable = 0;
    for (unsigned char mode : package.sections.at(file_modes_section_id)) {
        executable += (mode & file_mode_executable) != 0;
    }
    std::fprintf(out, "file modes: %llu of %llu file%s executable (marked x)\n", (unsigned long long)executable,
                 (unsigned long long)files, files == 1 ? "" : "s");
}

void list_package(const fs::path& path, std::FILE* out)
{
    opened_package package = open_package(path);
    attached_data_reader reader = reader_of(package);
    attached_record record;
    // A Windows package's files are printed as they are read; a Linux
    // package's once their count is known to match the file modes.
    std::vector<attached_record> records;
    uint64_t files = 0;
    uint64_t bytes = 0;
    // The program's headers: whether the stub matches its subsystem.
    std::optional<uint16_t> program_subsystem;
    while (reader.next_record(record)) {
        if (package.linux_package) {
            records.push_back(record);
        } else {
            std::fprintf(out, "%12llu  %s\n", (unsigned long long)record.size, printable_text(record.name).c_str());
            if (files == 0) {
                std::vector<unsigned char> headers(4096);
                size_t got = 0;
                while (got < headers.size()) {
                    size_t more = reader.read_content(headers.data() + got, headers.size() - got);
                    if (more == 0) {
                        break;
                    }
                    got += more;
                }
                program_subsystem = subsystem_in_headers(headers.data(), got);
            }
        }
        files++;
        bytes += record.size;
    }
    if (package.linux_package) {
        const std::vector<unsigned char>& modes = checked_modes(package, files);
        for (size_t i = 0; i < records.size(); i++) {
            std::fprintf(out, "%12llu  %c %s\n", (unsigned long long)records[i].size,
                         (modes[i] & file_mode_executable) ? 'x' : '-', printable_text(records[i].name).c_str());
        }
    }
    uint64_t compressed = package.attached_size;
    std::fprintf(out, "%llu file%s, %llu bytes, packed into %llu bytes (ratio %.2f)\n", (unsigned long long)files,
                 files == 1 ? "" : "s", (unsigned long long)bytes, (unsigned long long)compressed,
                 compressed ? (double)bytes / (double)compressed : 0.0);
    std::vector<unsigned char> entry_bytes;
    bool has_entry = false;
    if (package.linux_package) {
        list_linux_settings(package, files, out);
        auto entry = package.sections.find(entry_settings_resource_id);
        if (entry != package.sections.end()) {
            entry_bytes = entry->second;
            has_entry = true;
        }
    } else {
        std::string extras;
        for (const auto& extra : extra_resources) {
            if (package.resources.find(extra.type, extra.id) != nullptr || has_program_face(package, extra.type)) {
                extras += (extras.empty() ? "" : ", ") + std::string(extra.label);
            }
        }
        std::fprintf(out, "launcher: %s\n", describe_stub_choice(package.subsystem, program_subsystem).c_str());
        std::fprintf(out, "extra resources: %s\n", extras.empty() ? "none" : extras.c_str());
        if (const resource* entry = package.resources.find(rt_rcdata, entry_settings_resource_id)) {
            entry_bytes.resize(entry->data.size);
            package.file->read_at(entry->data.offset, entry_bytes.data(), entry_bytes.size());
            has_entry = true;
        }
    }
    if (has_entry) {
        for (const std::string& line : describe_entry_settings(entry_bytes)) {
            std::fprintf(out, "program entry: %s\n", line.c_str());
        }
    }
    if (!package.linux_package) {
        list_splash_settings(package, out);
    }
}

uint64_t extract_package(const fs::path& path, const fs::path& folder)
{
    opened_package package = open_package(path);
    // First pass: every name checked, and the data read to its end, before
    // anything is written.
    uint64_t records = 0;
    {
        attached_data_reader reader = reader_of(package);
        attached_record record;
        while (reader.next_record(record)) {
            if (std::optional<std::string> why = launcher_refusal(record.name)) {
                throw pack_error(quoted(path) + " holds the name '" + printable_text(record.name) + "', which " + *why +
                                 "; the launcher refuses it");
            }
            records++;
        }
    }
    const std::vector<unsigned char>* modes = package.linux_package ? &checked_modes(package, records) : nullptr;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        throw pack_error("cannot create the folder " + quoted(folder) + (error ? ": " + error.message() : ""));
    }
    attached_data_reader reader = reader_of(package);
    attached_record record;
    uint64_t files = 0;
    while (reader.next_record(record)) {
        fs::path target = prepare_path(folder, name_components(record.name), record.name);
        file_mode_rule mode = file_mode_rule::as_made;
        if (modes) {
            mode = ((*modes)[files] & file_mode_executable) ? file_mode_rule::executable
                                                            : file_mode_rule::not_executable;
        }
        write_content(reader, record.size, target, mode);
        files++;
    }
    return files;
}

} // namespace onefile
