/*
 * Builds the bytes of a PE resource section from a resource set. The resources are first sorted
 * into a three-level type, name, language tree, and its sizes are summed so that the directories,
 * then the name strings, then the data entries and finally the data each get a fixed offset before
 * anything is written. Directories are written breadth-first with their entries zeroed, and each
 * entry is patched once the level below it has an offset. Name strings and data entries are
 * gathered in side builders and appended after every directory. The returned head holds everything
 * before the first resource's bytes, and the caller writes those bytes at the offsets recorded in
 * data.
 */
#include "pack/pe/resource_section.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

#include <algorithm>
#include <map>

namespace onefile {

namespace {

// Set in an entry's key field when the key is a name offset rather than an id, and in its target
// field when it points at a subdirectory; all offsets count from the section start.
const uint32_t high_bit = 0x80000000u;
// The names end on an 8-byte boundary, and so do the data entries; each resource's bytes also
// start on one.
const uint64_t data_alignment = 8;
const uint64_t directory_header_size = 16;
const uint64_t directory_entry_size = 8;
const uint64_t data_entry_size = 16;

using language_level = std::map<resource_key, const resource*>;
using name_level = std::map<resource_key, language_level>;
using type_level = std::map<resource_key, name_level>;

// A 16-byte header plus 8 bytes per entry: one entry gives 24 bytes, two give 32.
uint64_t directory_size(size_t entries)
{
    return directory_header_size + directory_entry_size * entries;
}

// Writes one directory header and reserves its entries; returns the offset
// of its first entry.
size_t begin_directory(byte_builder& out, const std::vector<resource_key>& keys)
{
    // The header holds named and id entries as two separate counts, and the map order puts named
    // keys first, which matches that split.
    uint16_t named = 0;
    for (const resource_key& key : keys) {
        named += key.is_named() ? 1 : 0;
    }
    out.u32(0);  // characteristics
    out.u32(0);  // time stamp: none, so that output is reproducible
    out.u16(0);  // major version
    out.u16(0);  // minor version
    out.u16(named);
    out.u16((uint16_t)(keys.size() - named));
    size_t first_entry = out.size();
    // The entries are zero-filled here and patched by the caller once whatever each one points at
    // has an offset.
    out.bytes.resize(out.size() + directory_entry_size * keys.size());
    return first_entry;
}

template <typename Level>
std::vector<resource_key> keys_of(const Level& level)
{
    std::vector<resource_key> keys;
    for (const auto& pair : level) {
        keys.push_back(pair.first);
    }
    return keys;
}

} // namespace

resource_section_layout lay_out_resource_section(const resource_set& set, uint32_t section_rva)
{
    type_level tree;
    for (const resource& item : set.items) {
        if (item.data.size > 0xFFFFFFFFu) {
            throw image_size_error("resource " + item.type.text() + "/" + item.name.text() + " is 4 GiB or larger");
        }
        // The maps keep each level in directory order. A later item with the same type, name and
        // language replaces an earlier one, so the counts below are of tree leaves, not of set
        // items.
        tree[item.type][item.name][item.language] = &item;
    }
    for (const auto& type : tree) {
        // The number of names under a type goes into a 16-bit header field.
        if (type.second.size() > 0xFFFF) {
            throw pack_error("too many resources of type " + type.first.text());
        }
    }

    // Sizes of the directory area, so that names, data entries and data
    // can be placed behind it.
    uint64_t directories = directory_size(tree.size());
    size_t resource_count = 0;
    uint64_t names = 0;
    // Each named key costs a 16-bit length plus two bytes per UTF-16 unit. It is counted at every
    // place it appears, because key_field writes a fresh copy each time.
    auto count_name = [&](const resource_key& key) {
        if (key.is_named()) {
            names += 2 + 2 * key.name.size();
        }
    };
    for (const auto& type : tree) {
        count_name(type.first);
        directories += directory_size(type.second.size());
        for (const auto& name : type.second) {
            count_name(name.first);
            directories += directory_size(name.second.size());
            for (const auto& language : name.second) {
                count_name(language.first);
                resource_count++;
            }
        }
    }
    // Example: one id type with two id names, each with one language, gives 24 + 32 + 2 * 24 = 104
    // bytes of directories. With no names, the entries then start at 104 and the data at 104 + 2 *
    // 16 = 136.
    uint64_t names_start = directories;
    uint64_t entries_start = align_up(names_start + names, data_alignment);
    uint64_t data_start = align_up(entries_start + data_entry_size * resource_count, data_alignment);

    resource_section_layout layout;
    byte_builder out;
    uint64_t next_name = names_start;
    byte_builder name_strings;
    uint64_t next_entry = entries_start;
    uint64_t next_data = data_start;
    byte_builder data_entries;

    auto key_field = [&](const resource_key& key) -> uint32_t {
        if (!key.is_named()) {
            return key.id;
        }
        // The offset is taken before advancing, and it matches where this string lands because
        // name_strings is appended directly behind the directories.
        uint32_t at = (uint32_t)next_name;
        name_strings.u16((uint16_t)key.name.size());
        name_strings.utf16(key.name);
        next_name += 2 + 2 * key.name.size();
        return high_bit | at;
    };
    auto place_data = [&](const resource& item) -> uint32_t {
        uint32_t entry_at = (uint32_t)next_entry;
        // A data entry holds an RVA, not a section offset, so the section's load address is added
        // and the sum is checked against 32 bits.
        uint64_t rva = (uint64_t)section_rva + next_data;
        if (rva + item.data.size > 0xFFFFFFFFu) {
            throw image_size_error("the resources do not fit a 4 GiB image");
        }
        data_entries.u32((uint32_t)rva);
        data_entries.u32((uint32_t)item.data.size);
        data_entries.u32(item.code_page);
        data_entries.u32(0);
        layout.data.push_back({&item.data, (uint32_t)next_data});
        next_entry += data_entry_size;
        // The next resource starts 8-aligned, while the entry keeps this resource's own unpadded
        // size.
        next_data = align_up(next_data + item.data.size, data_alignment);
        return entry_at;
    };

    // Breadth-first: the root, every name directory, every language
    // directory; each entry points at the next level once it is placed.
    std::vector<resource_key> type_keys = keys_of(tree);
    size_t root_entries = begin_directory(out, type_keys);
    size_t i = 0;
    std::vector<std::pair<size_t, const name_level*>> name_dirs;
    for (const auto& type : tree) {
        size_t entry = root_entries + directory_entry_size * i++;
        out.patch_u32(entry, key_field(type.first));
        // The directory about to be begun starts at the current end of out, so its offset is read
        // before begin_directory appends it.
        out.patch_u32(entry + 4, high_bit | (uint32_t)out.size());
        name_dirs.push_back({begin_directory(out, keys_of(type.second)), &type.second});
    }
    std::vector<std::pair<size_t, const language_level*>> language_dirs;
    for (const auto& dir : name_dirs) {
        size_t j = 0;
        for (const auto& name : *dir.second) {
            size_t entry = dir.first + directory_entry_size * j++;
            out.patch_u32(entry, key_field(name.first));
            out.patch_u32(entry + 4, high_bit | (uint32_t)out.size());
            language_dirs.push_back({begin_directory(out, keys_of(name.second)), &name.second});
        }
    }
    for (const auto& dir : language_dirs) {
        size_t j = 0;
        for (const auto& language : *dir.second) {
            size_t entry = dir.first + directory_entry_size * j++;
            out.patch_u32(entry, key_field(language.first));
            // A leaf entry points at a data entry, so the high bit is left clear.
            out.patch_u32(entry + 4, place_data(*language.second));
        }
    }

    // This is appended only now, after every directory, so out.size() here equals names_start and
    // the name offsets already patched in are correct.
    out.append(name_strings.bytes.data(), name_strings.size());
    out.pad_to(data_alignment);
    out.append(data_entries.bytes.data(), data_entries.size());
    out.pad_to(data_alignment);
    // The section ends at the last resource's unpadded end; with no resources, it ends after the
    // head.
    uint64_t end = layout.data.empty() ? out.size() : layout.data.back().offset + layout.data.back().data->size;
    if ((uint64_t)section_rva + end > 0xFFFFFFFFu) {
        throw image_size_error("the resources do not fit a 4 GiB image");
    }
    layout.head = std::move(out.bytes);
    layout.size = (uint32_t)end;
    return layout;
}

} // namespace onefile
