// What --list says of a Windows package beyond its files: the execution
// level its manifest asks for, which launcher it runs on and why, the extra
// resources, the splash settings.
#include "pack/targets/windows/windows_listing.h"

#include "format/resource_ids.h"
#include "format/splash_settings.h"
#include "format/unpack_progress.h"
#include "pack/package/unpack_progress_text.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/manifest_xml.h"
#include "pack/resources/version_resource.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"
#include "pack/targets/windows/stub_choice.h"

#include <string>

namespace onefile {

namespace {

// A manifest is a few KiB; one past this is not read for the listing.
const uint64_t manifest_size_limit = 1u << 20;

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
    {rt_rcdata, unpack_progress_resource_id, "unpack progress (--unpack-progress)"},
};

class windows_package : public opened_package {
public:
    // The resources and the launcher's subsystem.
    resource_set resources;
    uint16_t subsystem = 0;
    // The program's headers: whether the stub matches its subsystem.
    std::optional<uint16_t> program_subsystem;

    // Printed as they are read.
    void list_file(const attached_record& record, attached_data_reader& reader, std::FILE* out) override
    {
        std::fprintf(out, "%12llu  %s\n", (unsigned long long)record.size, printable_text(record.name).c_str());
        if (first_file) {
            first_file = false;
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

    void list_files_end(uint64_t, std::FILE*) override {}

    void list_settings(uint64_t, std::FILE* out) override
    {
        std::string extras;
        for (const auto& extra : extra_resources) {
            if (resources.find(extra.type, extra.id) != nullptr || has_program_face(extra.type)) {
                extras += (extras.empty() ? "" : ", ") + std::string(extra.label);
            }
        }
        std::fprintf(out, "execution level: %s\n", execution_level_text().c_str());
        std::fprintf(out, "launcher: %s\n", describe_stub_choice(subsystem, program_subsystem).c_str());
        std::fprintf(out, "extra resources: %s\n", extras.empty() ? "none" : extras.c_str());
    }

    std::optional<std::vector<unsigned char>> entry_settings() override
    {
        const resource* entry = resources.find(rt_rcdata, entry_settings_resource_id);
        if (entry == nullptr) {
            return std::nullopt;
        }
        std::vector<unsigned char> bytes(entry->data.size);
        file->read_at(entry->data.offset, bytes.data(), bytes.size());
        return bytes;
    }

    // Resource 33, when present: what ends the splash besides the feedback
    // file.
    void list_last(std::FILE* out) override
    {
        list_unpack_progress(out);
        const resource* settings = resources.find(rt_rcdata, splash_settings_resource_id);
        if (settings == nullptr) {
            return;
        }
        // A resource of another size is not read: it is refused as it stands.
        std::vector<unsigned char> bytes = settings->data.bytes;
        if (settings->data.in_file && settings->data.size == splash_settings_size) {
            bytes.resize(splash_settings_size);
            file->read_at(settings->data.offset, bytes.data(), bytes.size());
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

private:
    bool first_file = true;

    // Resource 37, when present: what a start shows while it unpacks.
    void list_unpack_progress(std::FILE* out) const
    {
        const resource* setting = resources.find(rt_rcdata, unpack_progress_resource_id);
        if (setting == nullptr) {
            return;
        }
        std::vector<unsigned char> bytes = setting->data.bytes;
        if (setting->data.in_file && setting->data.size == unpack_progress_size) {
            bytes.resize(unpack_progress_size);
            file->read_at(setting->data.offset, bytes.data(), bytes.size());
        }
        std::fprintf(out, "unpack progress: %s\n", unpack_progress_text(bytes).c_str());
    }

    // What the package's manifest asks Windows for at its start: Windows
    // reads it from the package, never from the program inside.
    std::string execution_level_text() const
    {
        const resource* manifest = resources.find(rt_manifest, 1);
        if (manifest == nullptr) {
            return "asInvoker (no manifest)";
        }
        if (manifest->data.size > manifest_size_limit) {
            return "unknown (the manifest takes more than 1 MiB)";
        }
        std::vector<unsigned char> bytes((size_t)manifest->data.size);
        if (!bytes.empty()) {
            file->read_at(manifest->data.offset, bytes.data(), bytes.size());
        }
        try {
            std::optional<execution_level> level = read_execution_level(bytes);
            return level ? level->text() : "asInvoker (none requested)";
        } catch (const manifest_error& error) {
            return std::string("unknown (the manifest ") + error.what() + ")";
        }
    }

    // Icons and version information taken from the program keep the ids
    // and languages they had there: any of the type counts.
    bool has_program_face(uint16_t type) const
    {
        if (type != rt_group_icon && type != rt_version) {
            return false;
        }
        for (const resource& item : resources.items) {
            if (item.type == resource_key(type)) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

std::unique_ptr<opened_package> open_windows_package(std::unique_ptr<input_file> file)
{
    auto package = std::make_unique<windows_package>();
    package->file = std::move(file);
    pe_image image = read_pe_image(*package->file);
    package->subsystem = image.subsystem();
    // What the listing reports: the package's own resources, and the
    // program's icons and version information it carries.
    package->resources = read_resources(*package->file, image, {rt_rcdata, rt_group_icon, rt_version, rt_manifest});
    const resource* attached = package->resources.find(rt_rcdata, attached_data_resource_id);
    if (attached == nullptr) {
        throw pack_error(quoted(package->file->path()) + " holds no packed files (no resource " +
                         std::to_string(rt_rcdata) + "/" + std::to_string(attached_data_resource_id) + ")");
    }
    package->attached_offset = attached->data.offset;
    package->attached_size = attached->data.size;
    return package;
}

} // namespace onefile
