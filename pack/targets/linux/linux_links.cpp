// Checking and writing a Linux package's links (linux_links.h).
#include "pack/targets/linux/linux_links.h"

#include "format/linux_links.h"
#include "pack/package/cache_settings.h"
#include "pack/package/package_names.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <set>

namespace onefile {

namespace {

std::string describe(const package_link& link)
{
    // The message gives both the packed name and the link's source path, so a refusal points at
    // the link on disk.
    return "'" + utf16_to_utf8(link.name) + "' (the symbolic link " + quoted(link.source) + ")";
}

} // namespace

void check_linux_links(const std::vector<package_entry>& entries, const std::vector<package_link>& links, bool cache)
{
    // The set is seeded with every packed file's name, so the insert below catches a link that
    // clashes with a file or with an earlier link.
    std::set<std::u16string> names;
    for (const package_entry& entry : entries) {
        names.insert(entry.name);
    }
    for (const package_link& link : links) {
        std::optional<std::string> why = launcher_refusal(link.name);
        // Packed names separate their components with backslashes, so a doubled backslash marks an
        // empty component.
        if (!why && link.name.find(u"\\\\") != std::u16string::npos) {
            why = "has an empty path component";
        }
        if (why) {
            throw pack_error("name " + describe(link) + " " + *why + " (a Linux package cannot carry it)");
        }
        if (!judge_link_target(link.name.data(), link.name.size(), link.target.data(), link.target.size())) {
            throw pack_error("the target '" + utf16_to_utf8(link.target) + "' of " + describe(link) +
                             " is longer than a Linux package can carry");
        }
        if (cache && link.name == cache_record_name) {
            throw pack_error("'" + utf16_to_utf8(link.name) +
                             "' is the name of the launcher's completion record in a cache folder; "
                             "rename it to pack with --cache");
        }
        if (!names.insert(link.name).second) {
            throw pack_error("name " + describe(link) + " is packed twice");
        }
    }
    // A link is no folder to put anything in.
    for (const package_link& link : links) {
        std::u16string below = link.name + u"\\";
        auto next = names.lower_bound(below);
        if (next != names.end() && next->compare(0, below.size(), below) == 0) {
            throw pack_error("name " + describe(link) + " is a link but '" + utf16_to_utf8(*next) +
                             "' needs it as a folder");
        }
    }
}

std::vector<unsigned char> build_links_section(const std::vector<package_link>& links)
{
    std::vector<linux_link_input> inputs;
    for (const package_link& link : links) {
        inputs.push_back(linux_link_input{link.name.data(), (uint32_t)link.name.size(), link.target.data(),
                                          (uint32_t)link.target.size()});
    }
    // The first call, with no buffer, gives the section's size, and the second call fills the
    // vector of that size. Names and targets are passed as UTF-16 units along with their lengths.
    std::vector<unsigned char> section(write_linux_links(inputs.data(), (uint32_t)inputs.size(), nullptr));
    write_linux_links(inputs.data(), (uint32_t)inputs.size(), section.data());
    return section;
}

} // namespace onefile
