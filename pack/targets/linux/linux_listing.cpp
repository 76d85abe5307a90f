// What --list says of a Linux package beyond its files: each file's mode,
// the target and the settings its sections hold; and the modes --extract
// gives the files.
#include "pack/targets/linux/linux_listing.h"

#include "format/frame_index.h"
#include "format/linux_links.h"
#include "format/linux_package.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/elf/linux_arch.h"
#include "pack/package/linux_package_reader.h"
#include "pack/package/unpack_progress_text.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <algorithm>
#include <map>
#include <string>

namespace onefile {

namespace {

// The settings a Linux package's sections may hold, as --list names them.
const struct {
    uint32_t id;
    const char* label;
} linux_settings[] = {
    {cache_settings_resource_id, "cache settings (--cache)"},
    {no_sweep_resource_id, "no sweep of old folders (--no-sweep)"},
    {entry_settings_resource_id, "program entry (--arg, --env, --cwd)"},
    {unpack_progress_resource_id, "unpack progress (--unpack-progress)"},
};

// Builds the string from `count` little-endian 16-bit units, low byte first, so `units` must hold
// 2 × count bytes; for example, the bytes 0x41 0x00 0x2F 0x00 give u"A/".
std::u16string utf16_of(const unsigned char* units, uint32_t count)
{
    std::u16string text;
    for (uint32_t i = 0; i < count; i++) {
        text += (char16_t)(units[2 * i] | (units[2 * i + 1] << 8));
    }
    return text;
}

// Holds every section read at opening, keyed by id. During --list, list_file only collects
// records; list_files_end prints them once checked_modes has confirmed there is one mode byte per
// file.
class linux_package : public opened_package {
public:
    // The sections by id.
    std::map<uint32_t, std::vector<unsigned char>> sections;
    // The processor its stub was built for, from the ELF header.
    linux_arch arch = linux_arch::x86_64;

    // Printed once their count is known to match the file modes.
    void list_file(const attached_record& record, attached_data_reader&, std::FILE*) override
    {
        // Kept in the reader's order, which is the order of the mode bytes, so records[i] pairs
        // with modes[i].
        records.push_back(record);
    }

    void list_files_end(uint64_t files, std::FILE* out) override
    {
        // Throws before any line is printed when the mode count differs from the file count.
        const std::vector<unsigned char>& modes = checked_modes(files);
        for (size_t i = 0; i < records.size(); i++) {
            // Stored with '\\' as every package's names are; shown as a Linux
            // user writes them.
            std::string name = printable_text(records[i].name);
            // Only the stored name is converted; the size and mode come straight from the record
            // and the mode byte.
            std::replace(name.begin(), name.end(), '\\', '/');
            // The size is right-aligned in 12 columns, then 'x' or '-'; for example, a 4096-byte
            // executable "bin\\tool" prints as "        4096  x bin/tool".
            std::fprintf(out, "%12llu  %c %s\n", (unsigned long long)records[i].size,
                         (modes[i] & file_mode_executable) ? 'x' : '-', name.c_str());
        }
        // links() parses its section again and may throw. Links follow all files, with 12 blank
        // columns where a size would be, and their targets are printed without the slash
        // conversion.
        for (const auto& link : links()) {
            std::string name = printable_text(link.first);
            std::replace(name.begin(), name.end(), '\\', '/');
            std::fprintf(out, "%12s  l %s -> %s\n", "", name.c_str(), printable_text(link.second).c_str());
        }
    }

    // The settings the sections hold, and the file modes.
    void list_settings(uint64_t files, std::FILE* out) override
    {
        std::string settings;
        // The map is ordered by id, so the labels come out in ascending id order.
        for (const auto& section : sections) {
            // The modes and links get their own lines below, and the frame index is not a setting,
            // so none of these is named here.
            if (section.first == file_modes_section_id || section.first == symbolic_links_section_id ||
                section.first == frame_index_resource_id) {
                continue;
            }
            // The label for an id found in no entry of linux_settings; a match replaces it.
            std::string label = "section " + std::to_string(section.first) + " (not understood here)";
            for (const auto& known : linux_settings) {
                if (known.id == section.first) {
                    label = known.label;
                }
            }
            // Joined with ", "; for example, two sections give "cache settings (--cache), unpack
            // progress (--unpack-progress)".
            settings += (settings.empty() ? "" : ", ") + label;
        }
        std::fprintf(out, "target: Linux %s\n", linux_arch_name(arch));
        std::fprintf(out, "settings: %s\n", settings.empty() ? "none" : settings.c_str());
        // Only a package that stores a progress setting gets this line; without the section there
        // is no line.
        auto progress = sections.find(unpack_progress_resource_id);
        if (progress != sections.end()) {
            std::fprintf(out, "unpack progress: %s\n", unpack_progress_text(progress->second).c_str());
        }
        uint64_t executable = 0;
        // at() cannot throw here: open_linux_package refuses a package without this section. The
        // count covers every mode byte, and `files` is only printed.
        for (unsigned char mode : sections.at(file_modes_section_id)) {
            executable += (mode & file_mode_executable) != 0;
        }
        // The plural depends on `files` alone: "1 of 1 file" but "0 of 3 files".
        std::fprintf(out, "file modes: %llu of %llu file%s executable (marked x)\n", (unsigned long long)executable,
                     (unsigned long long)files, files == 1 ? "" : "s");
        // The line appears only when the package holds at least one link.
        if (size_t count = links().size()) {
            std::fprintf(out, "symbolic links: %zu (marked l), made after the files\n", count);
        }
    }

    // Section 35's links as (name, target), checked as the launcher checks
    // them; none without the section.
    std::vector<std::pair<std::u16string, std::u16string>> links() const override
    {
        std::vector<std::pair<std::u16string, std::u16string>> found;
        // A package without the links section has no links, which is not an error.
        auto section = sections.find(symbolic_links_section_id);
        if (section == sections.end()) {
            return found;
        }
        linux_links_view view;
        // Throws when parsing fails, because the launcher would refuse the same bytes; view.count
        // is trusted only after this succeeds.
        if (!parse_linux_links(section->second.data(), section->second.size(), &view)) {
            throw pack_error(quoted(file->path()) + " is a damaged Linux package: its symbolic links (section " +
                             std::to_string((unsigned)symbolic_links_section_id) +
                             ") are not well formed or lead outside its folder; the launcher refuses it");
        }
        // Records are variable-length: each read_linux_link returns where the next one starts, so
        // they must be walked in order from view.first.
        const unsigned char* at = view.first;
        for (uint32_t i = 0; i < view.count; i++) {
            linux_link link = read_linux_link(at);
            at = link.next;
            found.emplace_back(utf16_of(link.name, link.name_units), utf16_of(link.target, link.target_units));
        }
        return found;
    }

    std::optional<std::vector<unsigned char>> entry_settings() override
    {
        auto entry = sections.find(entry_settings_resource_id);
        if (entry == sections.end()) {
            // No section means no entry settings, so package_contents prints none.
            return std::nullopt;
        }
        // The section bytes are copied into the optional; the map keeps its own.
        return entry->second;
    }

    // Called only for the throw: extraction is refused before any file is written when the counts
    // disagree.
    void check_file_count(uint64_t files) override { checked_modes(files); }

    file_mode_rule mode_of(uint64_t index) const override
    {
        // There is no bounds check, so `index` must be below the mode count; check_file_count
        // establishes that it equals the file count.
        return (sections.at(file_modes_section_id)[index] & file_mode_executable) ? file_mode_rule::executable
                                                                                  : file_mode_rule::not_executable;
    }

private:
    std::vector<attached_record> records;

    // The file modes, one per record: refused unless there is exactly one
    // for each file.
    const std::vector<unsigned char>& checked_modes(uint64_t files) const
    {
        // Present by construction (see open_linux_package), so at() does not throw.
        const std::vector<unsigned char>& modes = sections.at(file_modes_section_id);
        if (modes.size() != files) {
            throw pack_error(quoted(file->path()) + " is a damaged Linux package: it has " +
                             std::to_string(modes.size()) + " file modes for " + std::to_string(files) + " files");
        }
        return modes;
    }
};

} // namespace

std::unique_ptr<opened_package> open_linux_package(std::unique_ptr<input_file> file)
{
    // The package owns the file from here, so every later throw releases it.
    auto package = std::make_unique<linux_package>();
    package->file = std::move(file);
    const std::filesystem::path& path = package->file->path();
    elf_section_search search = elf_section_absent;
    // `search` says why no layout was found, which picks between the two messages below.
    std::optional<linux_package_layout> layout = find_linux_package(*package->file, &search);
    // Stripping the section headers drops the package section with them, so that case gets its own
    // message.
    if (!layout && search == elf_no_section_headers) {
        throw pack_error(quoted(path) + " holds no packed files (an ELF file without section headers: the " +
                         "package's data is gone with them; was it stripped?)");
    }
    if (!layout) {
        throw pack_error(quoted(path) + " holds no packed files (an ELF file without a Linux package in a section " +
                         linux_package_section + ")");
    }
    // At most 20 bytes are read; for a shorter file `got` is its size and read_elf_identity
    // decides whether that is enough.
    unsigned char start[20] = {};
    size_t got = (size_t)std::min<uint64_t>(package->file->size(), sizeof start);
    package->file->read_at(0, start, got);
    // When the header cannot be read or names an unknown machine, arch stays at, or falls back to,
    // x86_64.
    if (std::optional<elf_identity> identity = read_elf_identity(start, got)) {
        package->arch = linux_arch_of_machine(identity->machine).value_or(linux_arch::x86_64);
    }
    package->attached_offset = layout->attached_start;
    package->attached_size = layout->attached_size;
    package->sections = read_linux_sections(*package->file, *layout);
    // Both --list and --extract depend on the modes (checked_modes, mode_of), so their absence is
    // refused at opening.
    if (package->sections.count(file_modes_section_id) == 0) {
        throw pack_error(quoted(path) + " is a damaged Linux package: it has no file modes (section " +
                         std::to_string((unsigned)file_modes_section_id) + ")");
    }
    return package;
}

} // namespace onefile
