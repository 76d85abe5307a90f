/*
 * Keeps a program's resources as a flat, editable list and reads that list from a PE image's
 * resource directory. Keys order named entries before ids, so sorted containers of keys come out
 * in directory order. resource_bytes holds data either in memory or as a region of a file, and
 * resources read from an image are always left as regions. read_resources walks the directory
 * depth-first with one directory_reader, which reuses a single resource as the path down the tree
 * and copies it into the set at each data entry. Limits on revisits, reads, resource count and
 * name units bound the work a malformed directory can cause.
 */
#include "pack/pe/resource_set.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"

#include <algorithm>
#include <set>

namespace onefile {

resource_key resource_key::named(std::u16string text)
{
    resource_key key;
    key.name = std::move(text);
    return key;
}

bool resource_key::operator<(const resource_key& other) const
{
    // When the kinds differ, the named key sorts first; for example "ICON" < 3, and 3 < 14.
    if (is_named() != other.is_named()) {
        return is_named();
    }
    if (is_named()) {
        return name < other.name;
    }
    return id < other.id;
}

std::string resource_key::text() const
{
    if (!is_named()) {
        return std::to_string(id);
    }
    std::string out = "\"";
    for (char16_t unit : name) {
        // Only printable ASCII is kept, so the text fits in an error message; every other unit
        // becomes '?'.
        out += unit >= 0x20 && unit < 0x7F ? (char)unit : '?';
    }
    return out + "\"";
}

resource_bytes resource_bytes::of(std::vector<unsigned char> data)
{
    resource_bytes r;
    // The size is taken before the move, which may leave data empty.
    r.size = data.size();
    r.bytes = std::move(data);
    return r;
}

resource_bytes resource_bytes::region(const std::filesystem::path& file, uint64_t offset, uint64_t size)
{
    resource_bytes r;
    r.file = file;
    r.offset = offset;
    r.size = size;
    // Nothing is read here; in_file tells whoever writes the resource to copy size bytes from file
    // at offset.
    r.in_file = true;
    return r;
}

void resource_set::put(resource item)
{
    // Matching on type and name alone removes every language, so the new item is the only one left
    // under that name.
    remove(item.type, item.name);
    items.push_back(std::move(item));
}

size_t resource_set::remove(const resource_key& type, const resource_key& name)
{
    size_t before = items.size();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const resource& r) { return r.type == type && r.name == name; }),
                items.end());
    // This is the number of items removed, zero when nothing matched.
    return before - items.size();
}

size_t resource_set::remove_type(const resource_key& type)
{
    size_t before = items.size();
    items.erase(std::remove_if(items.begin(), items.end(), [&](const resource& r) { return r.type == type; }),
                items.end());
    return before - items.size();
}

const resource* resource_set::find(const resource_key& type, const resource_key& name) const
{
    for (const resource& r : items) {
        if (r.type == type && r.name == name) {
            // This returns the first match. The pointer is into items, so a later put or remove
            // can leave it dangling.
            return &r;
        }
    }
    return nullptr;
}

namespace {

// In an entry's key field it marks a name offset; in its target field, a subdirectory offset.
const uint32_t high_bit = 0x80000000u;
// A program's resource ids are 16-bit and real ones hold a few thousand
// resources; a directory past this is built to exhaust the packer.
const size_t most_resources = 1u << 16;
// Every name read is copied, and a resource's type and name into it: a
// long name under many entries would otherwise cost its length each time.
// Real names are a few dozen units; this allows 8 MiB of them in all.
const uint64_t most_name_units = 4u << 20;

// Reads the three directory levels. Every offset in them counts from the
// root directory and must stay inside the section that holds it. Each
// directory is read once: one reached again (shared, or a cycle) is
// refused, as it would repeat everything under it.
class directory_reader {
public:
    // Finds the section whose raw data holds the directory's RVA. root_ becomes that file offset
    // and limit_ the raw bytes left in the section from there, so every offset is bounded by raw
    // size, not virtual size.
    directory_reader(input_file& file, const pe_image& image, const std::vector<uint16_t>* types)
        : file_(file), image_(image), types_(types)
    {
        uint32_t rva = image.directory_rva(pe_directory_resource);
        for (const pe_section& section : image.sections) {
            if (rva >= section.virtual_address && rva < section.virtual_address + section.raw_size) {
                root_ = section.raw_offset + (uint64_t)(rva - section.virtual_address);
                limit_ = section.raw_size - (rva - section.virtual_address);
                return;
            }
        }
        throw bad("directory outside every section");
    }

    void read_level(uint32_t offset, int depth, resource& path, resource_set& out)
    {
        // This is checked before anything is read, so a cycle stops at its first repeat instead of
        // recursing.
        if (!directories_.insert(offset).second) {
            throw bad("a directory is reached twice");
        }
        unsigned char header[16];
        read(offset, header, sizeof header);
        // The named and id counts are each 16-bit, so a directory has at most 131,070 entries.
        uint32_t count = (uint32_t)get_u16(header + 12) + get_u16(header + 14);
        for (uint32_t i = 0; i < count; i++) {
            unsigned char entry[8];
            read(offset + 16 + 8 * i, entry, sizeof entry);
            uint32_t key_field = get_u32(entry);
            uint32_t target = get_u32(entry + 4);
            // An unwanted type is skipped before its key or subtree is read, so nothing under it
            // is checked, counted or visited.
            if (depth == 0 && !wanted_type(key_field)) {
                continue;
            }
            resource_key key = read_key(key_field);
            (depth == 0 ? path.type : depth == 1 ? path.name : path.language) = key;
            bool is_directory = (target & high_bit) != 0;
            // path is shared down the recursion: each level overwrites its own key, so at depth 2
            // it holds the full type, name and language.
            if (depth < 2) {
                if (!is_directory) {
                    throw bad("data entry where a directory belongs");
                }
                read_level(target & ~high_bit, depth + 1, path, out);
            } else {
                if (is_directory) {
                    throw bad("more than three directory levels");
                }
                if (out.items.size() >= most_resources) {
                    throw bad("more than " + std::to_string(most_resources) + " resources");
                }
                // The three keys' names are copied into the item, so their units count again here,
                // on top of the count taken when each key was read. For example, a 30-unit type
                // name over 1,000 resources adds 30,000 units.
                count_name_units(path.type.name.size() + path.name.name.size() + path.language.name.size());
                out.items.push_back(read_data(target, path));
            }
        }
    }

private:
    pack_error bad(const std::string& why) const
    {
        return pack_error(quoted(file_.path()) + " has a malformed resource directory: " + why);
    }

    // Types are integer ids; a caller that names some reads no other.
    bool wanted_type(uint32_t key_field) const
    {
        if (types_ == nullptr) {
            return true;
        }
        // With a type list given, a named type is never wanted, and an id is wanted only if it is
        // listed.
        return (key_field & high_bit) == 0 &&
               std::find(types_->begin(), types_->end(), key_field) != types_->end();
    }

    void count_name_units(uint64_t units)
    {
        name_units_ += units;
        if (name_units_ > most_name_units) {
            // The limit is 4 Mi units of two bytes each, which the message states as 8 MiB.
            throw bad("its names take more than " + std::to_string((2 * most_name_units) >> 20) + " MiB");
        }
    }

    void read(uint64_t offset, void* buffer, size_t length)
    {
        // Offsets count from root_, so this keeps every read inside the section that holds the
        // directory.
        if (offset + length > limit_) {
            throw bad("entry outside its section");
        }
        // This caps all reads of the whole walk together: headers, entries, names and data
        // entries.
        if (++reads_ > 1000000) {
            throw bad("too many entries");
        }
        file_.read_at(root_ + offset, buffer, length);
    }

    resource_key read_key(uint32_t field)
    {
        if ((field & high_bit) == 0) {
            // resource_key keeps ids in 16 bits, so a larger id could not be represented.
            if (field > 0xFFFF) {
                throw bad("integer id above 65535");
            }
            return resource_key((uint16_t)field);
        }
        uint32_t offset = field & ~high_bit;
        unsigned char length_field[2];
        read(offset, length_field, 2);
        uint16_t length = get_u16(length_field);
        count_name_units(length);
        // The length is 16-bit, so this buffer is at most 131,070 bytes.
        std::vector<unsigned char> units(2 * (size_t)length);
        read(offset + 2, units.data(), units.size());
        std::u16string name;
        for (uint16_t i = 0; i < length; i++) {
            name += (char16_t)get_u16(units.data() + 2 * i);
        }
        // An empty name would make a key whose is_named() is false, which could not be told apart
        // from id 0.
        if (name.empty()) {
            throw bad("empty name");
        }
        return resource_key::named(name);
    }

    resource read_data(uint32_t offset, const resource& path)
    {
        unsigned char entry[16];
        read(offset, entry, sizeof entry);
        uint32_t rva = get_u32(entry);
        uint32_t size = get_u32(entry + 4);
        // A zero-size resource needs no file bytes, so it gets offset 0 without a lookup; a
        // negative offset means the range maps to no data in the file.
        int64_t at = size == 0 ? 0 : image_.file_offset_of(rva, size);
        if (at < 0) {
            throw bad("data of resource " + path.type.text() + "/" + path.name.text() + " outside the file");
        }
        resource item = path;
        item.code_page = get_u32(entry + 8);
        // The bytes are left in the file as a region and read only when the resource is written
        // out.
        item.data = resource_bytes::region(file_.path(), (uint64_t)at, size);
        return item;
    }

    input_file& file_;
    const pe_image& image_;
    const std::vector<uint16_t>* types_;
    uint64_t root_ = 0;
    uint64_t limit_ = 0;
    uint64_t reads_ = 0;
    uint64_t name_units_ = 0;
    std::set<uint32_t> directories_;
};

resource_set read_with(input_file& file, const pe_image& image, const std::vector<uint16_t>* types)
{
    resource_set set;
    // This is checked first because the reader's constructor throws when the RVA lies in no
    // section.
    if (image.directory_rva(pe_directory_resource) == 0) {
        return set;
    }
    directory_reader reader(file, image, types);
    resource path;
    // The walk starts at the root, offset 0, with an empty path.
    reader.read_level(0, 0, path, set);
    return set;
}

} // namespace

resource_set read_resources(input_file& file, const pe_image& image)
{
    // A null type list makes wanted_type accept every type.
    return read_with(file, image, nullptr);
}

resource_set read_resources(input_file& file, const pe_image& image, const std::vector<uint16_t>& types)
{
    return read_with(file, image, &types);
}

} // namespace onefile
