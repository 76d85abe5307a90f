#include "pack/package/package_contents.h"

#include "pack/errors.h"
#include "pack/file_io.h"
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
#include "pack/utf16.h"

#include "format/splash_settings.h"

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

struct opened_package {
    std::unique_ptr<input_file> file;
    resource_set resources;
    const resource* attached = nullptr;
    uint16_t subsystem = 0;
};

opened_package open_package(const fs::path& path)
{
    opened_package package;
    package.file = std::make_unique<input_file>(path);
    pe_image image = read_pe_image(*package.file);
    package.subsystem = image.subsystem();
    package.resources = read_resources(*package.file, image);
    package.attached = package.resources.find(rt_rcdata, attached_data_resource_id);
    if (package.attached == nullptr) {
        throw pack_error(quoted(path) + " holds no packed files (no resource " + std::to_string(rt_rcdata) + "/" +
                         std::to_string(attached_data_resource_id) + ")");
    }
    return package;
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
    return attached_data_reader(*package.file, package.attached->data.offset, package.attached->data.size);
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

void write_content(attached_data_reader& reader, uint64_t size, const fs::path& path)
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
    file.commit();
}

} // namespace

void list_package(const fs::path& path, std::FILE* out)
{
    opened_package package = open_package(path);
    attached_data_reader reader = reader_of(package);
    attached_record record;
    uint64_t files = 0;
    uint64_t bytes = 0;
    // The program's headers: whether the stub matches its subsystem.
    std::optional<uint16_t> program_subsystem;
    while (reader.next_record(record)) {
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
        files++;
        bytes += record.size;
    }
    uint64_t compressed = package.attached->data.size;
    std::fprintf(out, "%llu file%s, %llu bytes, packed into %llu bytes (ratio %.2f)\n", (unsigned long long)files,
                 files == 1 ? "" : "s", (unsigned long long)bytes, (unsigned long long)compressed,
                 compressed ? (double)bytes / (double)compressed : 0.0);
    std::string extras;
    for (const auto& extra : extra_resources) {
        if (package.resources.find(extra.type, extra.id) != nullptr || has_program_face(package, extra.type)) {
            extras += (extras.empty() ? "" : ", ") + std::string(extra.label);
        }
    }
    std::fprintf(out, "launcher: %s\n", describe_stub_choice(package.subsystem, program_subsystem).c_str());
    std::fprintf(out, "extra resources: %s\n", extras.empty() ? "none" : extras.c_str());
    if (const resource* entry = package.resources.find(rt_rcdata, entry_settings_resource_id)) {
        std::vector<unsigned char> bytes(entry->data.size);
        package.file->read_at(entry->data.offset, bytes.data(), bytes.size());
        for (const std::string& line : describe_entry_settings(bytes)) {
            std::fprintf(out, "program entry: %s\n", line.c_str());
        }
    }
    list_splash_settings(package, out);
}

uint64_t extract_package(const fs::path& path, const fs::path& folder)
{
    opened_package package = open_package(path);
    // First pass: every name checked, and the data read to its end, before
    // anything is written.
    {
        attached_data_reader reader = reader_of(package);
        attached_record record;
        while (reader.next_record(record)) {
            if (std::optional<std::string> why = launcher_refusal(record.name)) {
                throw pack_error(quoted(path) + " holds the name '" + printable_text(record.name) + "', which " + *why +
                                 "; the launcher refuses it");
            }
        }
    }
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
        write_content(reader, record.size, target);
        files++;
    }
    return files;
}

} // namespace onefile
