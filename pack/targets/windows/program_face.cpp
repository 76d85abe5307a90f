// Reads the program's icons and version information out of its resource
// directory, once, while the files are checked: the package then carries
// what was read, whatever happens to the program file afterwards.
#include "pack/targets/windows/program_face.h"

#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/pe/pe_image.h"
#include "pack/support/utf16.h"

namespace onefile {

namespace {

// Icons of every size of a large program stay under a few MiB; past this
// the resources are not a face but data, and are left where they are.
const uint64_t face_size_limit = 64u << 20;

} // namespace

program_face read_program_face(const std::filesystem::path& path, bool icons, bool version)
{
    program_face face;
    if (!icons && !version) {
        return face;
    }
    try {
        input_file file(path);
        pe_image image = read_pe_image(file);
        // Only the types asked for are read: the rest of a program's
        // resources, whatever they hold, are no concern of its face.
        std::vector<uint16_t> types;
        if (icons) {
            types = {rt_icon, rt_group_icon};
        }
        if (version) {
            types.push_back(rt_version);
        }
        resource_set found = read_resources(file, image, types);
        uint64_t total = 0;
        for (resource& item : found.items) {
            bool icon_part = item.type == resource_key(rt_icon) || item.type == resource_key(rt_group_icon);
            bool version_part = item.type == resource_key(rt_version);
            if (!(icons && icon_part) && !(version && version_part)) {
                continue;
            }
            total += item.data.size;
            if (total > face_size_limit) {
                throw pack_error("its icons and version information take more than 64 MiB");
            }
            std::vector<unsigned char> bytes((size_t)item.data.size);
            if (!bytes.empty()) {
                file.read_at(item.data.offset, bytes.data(), bytes.size());
            }
            item.data = resource_bytes::of(std::move(bytes));
            (icon_part ? face.icons : face.version).push_back(std::move(item));
        }
    } catch (const pack_error& error) {
        face.icons.clear();
        face.version.clear();
        face.warnings.push_back("the program " + quoted(path) +
                                "'s icons and version information are not carried into the package: " +
                                error.what());
    }
    // A group without images (or images without a group) shows nothing:
    // either both or neither.
    bool has_group = false, has_image = false;
    for (const resource& item : face.icons) {
        (item.type == resource_key(rt_group_icon) ? has_group : has_image) = true;
    }
    if (!has_group || !has_image) {
        face.icons.clear();
    }
    return face;
}

} // namespace onefile
