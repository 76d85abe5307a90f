// The resources of an executable as a flat list of (type, name, language)
// entries, read from a PE image's resource directory and edited before a
// new directory is written.
#pragma once

#include "pack/support/file_io.h"
#include "pack/pe/pe_image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

enum : uint16_t {
    rt_icon = 3,
    rt_rcdata = 10,
    rt_group_icon = 14,
    rt_version = 16,
    rt_manifest = 24,
};

// A directory key: an integer id or, for named entries, a UTF-16 name.
struct resource_key {
    uint16_t id = 0;
    std::u16string name;

    resource_key() = default;
    resource_key(uint16_t number) : id(number) {}
    static resource_key named(std::u16string text);
    bool is_named() const { return !name.empty(); }
    bool operator==(const resource_key& other) const { return id == other.id && name == other.name; }
    bool operator!=(const resource_key& other) const { return !(*this == other); }
    // Directory order: named entries first, by name; then ids, ascending.
    bool operator<(const resource_key& other) const;
    std::string text() const;
};

// Resource bytes held in memory or left in a file region, so that large
// resources are streamed into the output rather than loaded.
struct resource_bytes {
    std::vector<unsigned char> bytes;
    std::filesystem::path file;
    uint64_t offset = 0;
    uint64_t size = 0;
    bool in_file = false;

    static resource_bytes of(std::vector<unsigned char> data);
    static resource_bytes region(const std::filesystem::path& file, uint64_t offset, uint64_t size);
};

struct resource {
    resource_key type;
    resource_key name;
    resource_key language;
    uint32_t code_page = 0;
    resource_bytes data;
};

class resource_set {
public:
    std::vector<resource> items;

    // Adds `item`, first dropping every language of the same type and name.
    void put(resource item);
    size_t remove(const resource_key& type, const resource_key& name);
    size_t remove_type(const resource_key& type);
    const resource* find(const resource_key& type, const resource_key& name) const;
};

// The image's resources, with their data left in `file` as regions. An
// image without a resource directory gives an empty set. A directory that
// is reached twice, or that holds more than 65,536 resources or 8 MiB of
// names, is refused as malformed.
resource_set read_resources(input_file& file, const pe_image& image);
// The same for the resources of `types` only: the others are not read, so
// whatever they hold neither costs nor fails anything.
resource_set read_resources(input_file& file, const pe_image& image, const std::vector<uint16_t>& types);

} // namespace onefile
