#include "pack/front/output_and_inputs.h"

#include "format/resource_ids.h"
#include "pack/package/linux_package_reader.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/support/utf16.h"

namespace fs = std::filesystem;

namespace onefile {

namespace {

// An image smaller than this holds no launcher, let alone files.
const uint64_t smallest_package = 1024;

std::string entry_text(const package_entry& entry)
{
    return quoted(entry.source) + " (packed as '" + utf16_to_utf8(entry.name) + "')";
}

// Whether two paths name the same folder entry (not merely the same file):
// their folders resolved, their last names equal.
bool same_entry(const fs::path& a, const fs::path& b)
{
    if (a.filename() != b.filename()) {
        return false;
    }
    std::error_code error;
    fs::path folder_a = fs::weakly_canonical(a.parent_path().empty() ? fs::path(".") : a.parent_path(), error);
    if (error) {
        return false;
    }
    fs::path folder_b = fs::weakly_canonical(b.parent_path().empty() ? fs::path(".") : b.parent_path(), error);
    return !error && folder_a == folder_b;
}

} // namespace

bool is_onefile_package(const fs::path& path)
{
    try {
        input_file file(path);
        if (file.size() < smallest_package) {
            return false;
        }
        unsigned char start[2];
        file.read_at(0, start, 2);
        if (start[0] == 0x7f && start[1] == 'E') {
            // A Linux package: the launcher's ELF image with the package
            // in its section.
            return find_linux_package(file).has_value();
        }
        if (start[0] != 'M' || start[1] != 'Z') {
            return false;
        }
        pe_image image = read_pe_image(file);
        resource_set resources = read_resources(file, image, {rt_rcdata});
        const resource* attached = resources.find(rt_rcdata, attached_data_resource_id);
        if (attached == nullptr || attached->data.size < attached_header_size) {
            return false;
        }
        unsigned char header[attached_header_size];
        file.read_at(attached->data.offset, header, sizeof header);
        return header[0] == attached_header[0] && header[1] == attached_header[1];
    } catch (const pack_error&) {
        return false;
    }
}

std::vector<std::string> keep_output_apart(std::vector<package_entry>& entries, const fs::path& output,
                                           bool from_folder)
{
    std::vector<std::string> notes;
    std::error_code error;
    // A link at the output's name counts as the file it leads to: writing
    // the output replaces the link, but a user who points the output at an
    // input means that input.
    uint64_t output_size = fs::file_size(output, error);
    if (error) {
        return notes;  // nothing there yet (or nothing readable): nothing to overwrite
    }
    bool output_is_link = fs::is_symlink(fs::symlink_status(output, error));
    std::string relation = output_is_link ? " leads to " : " is ";
    for (size_t i = 0; i < entries.size(); i++) {
        // Only a file of the same size can be the same file: that spares
        // the identity check (two status calls) for all others.
        if (entries[i].size != output_size || !fs::equivalent(entries[i].source, output, error)) {
            continue;
        }
        if (i == 0) {
            throw pack_error("the output " + quoted(output) + relation + "the program " + entry_text(entries[i]) +
                             ": writing it would destroy an input; write the output elsewhere");
        }
        // Left out only when the output's own name is that file's: the run
        // then replaces it. Through a link or another hard link, the file
        // in the folder would stay as it is, so it would have to be packed.
        if (!from_folder || output_is_link || !same_entry(entries[i].source, output) || !is_onefile_package(output)) {
            throw pack_error("the output " + quoted(output) + relation + "the input file " + entry_text(entries[i]) +
                             ": writing it would destroy an input; write the output elsewhere");
        }
        notes.push_back("leaving out " + quoted(entries[i].source) +
                        ": it is the output, an earlier package, which this run replaces");
        entries.erase(entries.begin() + (ptrdiff_t)i);
        i--;
    }
    return notes;
}

std::vector<std::string> packages_among_entries(const std::vector<package_entry>& entries)
{
    std::vector<std::string> warnings;
    for (const package_entry& entry : entries) {
        if (is_onefile_package(entry.source)) {
            warnings.push_back(quoted(entry.source) + " is a package made by onefile-pack; packing it as '" +
                               utf16_to_utf8(entry.name) + "' (move it out of the folder if it is an old build)");
        }
    }
    return warnings;
}

} // namespace onefile
