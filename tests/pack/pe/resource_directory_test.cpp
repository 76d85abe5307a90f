// The resource directory reader on small crafted images: what a program's
// resources read as, and the directories built to make the reader copy
// without end (shared or cyclic directories, one long name under many
// entries, more resources than any program holds), refused in one line.
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/targets/windows/program_face.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

const uint32_t section_rva = 0x1000;
const uint32_t section_offset = 0x200;
const uint32_t high_bit = 0x80000000u;

// A resource section assembled piece by piece: directories (whose entries
// are filled in afterwards, as their targets come later), names and data.
struct resource_tree {
    bytes section;

    uint32_t directory(size_t entries)
    {
        // The reader takes the named and the id counts together; past
        // 65,535 entries the named count holds the rest.
        uint32_t at = append(bytes(16 + 8 * entries, 0));
        put_u16(&section[at + 12], (uint16_t)(entries > 0xFFFF ? entries - 0xFFFF : 0));
        put_u16(&section[at + 14], (uint16_t)std::min<size_t>(entries, 0xFFFF));
        return at;
    }
    void entry(uint32_t directory, size_t index, uint32_t key, uint32_t target)
    {
        put_u32(&section[directory + 16 + 8 * index], key);
        put_u32(&section[directory + 16 + 8 * index + 4], target);
    }
    // Key fields: a named key points at its length-prefixed UTF-16 text.
    uint32_t name(size_t units, char16_t unit = u'N')
    {
        bytes text(2 + 2 * units, 0);
        put_u16(&text[0], (uint16_t)units);
        for (size_t i = 0; i < units; i++) {
            put_u16(&text[2 + 2 * i], unit);
        }
        return high_bit | append(text);
    }
    // A data entry and its bytes; the target of a language entry.
    uint32_t data(const bytes& content)
    {
        uint32_t at = append(bytes(16, 0));
        uint32_t content_at = append(content);
        put_u32(&section[at], section_rva + content_at);
        put_u32(&section[at + 4], (uint32_t)content.size());
        return at;
    }
    uint32_t append(const bytes& piece)
    {
        while (section.size() % 4) {
            section.push_back(0);
        }
        uint32_t at = (uint32_t)section.size();
        section.insert(section.end(), piece.begin(), piece.end());
        return at;
    }
    // One resource: type -> name -> language -> data, under `root`'s entry.
    void add(uint32_t root, size_t index, uint32_t type, uint32_t name, const bytes& content)
    {
        uint32_t names = directory(1);
        uint32_t languages = directory(1);
        entry(root, index, type, high_bit | names);
        entry(names, 0, name, high_bit | languages);
        entry(languages, 0, 1033, data(content));
    }
};

// A PE32+ x64 console program with one section, .rsrc, holding `section`
// as its resource directory: just the headers read_pe_image checks.
bytes program_with(const bytes& section)
{
    uint32_t raw_size = (uint32_t)(section.size() + 0x1FF) & ~0x1FFu;
    bytes image(section_offset + raw_size, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(&image[60], 64);
    unsigned char* pe = &image[64];
    pe[0] = 'P';
    pe[1] = 'E';
    put_u16(pe + 4, 0x8664);
    put_u16(pe + 6, 1);
    put_u16(pe + 20, 240);
    put_u16(pe + 22, 0x0022);
    unsigned char* optional = pe + 24;
    put_u16(optional, 0x20B);
    put_u32(optional + 32, 0x1000);
    put_u32(optional + 36, 0x200);
    put_u32(optional + 56, section_rva + ((raw_size + 0xFFF) & ~0xFFFu));
    put_u32(optional + 60, section_offset);
    put_u16(optional + 68, 3);
    put_u32(optional + 108, 16);
    put_u32(optional + 112 + 8 * 2, section_rva);
    put_u32(optional + 112 + 8 * 2 + 4, (uint32_t)section.size());
    unsigned char* header = optional + 240;
    std::memcpy(header, ".rsrc", 5);
    put_u32(header + 8, (uint32_t)section.size());
    put_u32(header + 12, section_rva);
    put_u32(header + 16, raw_size);
    put_u32(header + 20, section_offset);
    put_u32(header + 36, 0x40000040);
    std::copy(section.begin(), section.end(), image.begin() + section_offset);
    return image;
}

// An icon (group and image), version information and a manifest.
resource_tree with_a_face()
{
    resource_tree tree;
    uint32_t root = tree.directory(4);
    tree.add(root, 0, rt_icon, 1, bytes(40, 0x11));
    tree.add(root, 1, rt_group_icon, tree.name(7, u'I'), bytes(20, 0x22));
    tree.add(root, 2, rt_version, 1, bytes(60, 0x33));
    tree.add(root, 3, rt_manifest, 1, bytes(30, 0x44));
    return tree;
}

// The face, and a manifest type whose names lead back to the root.
resource_tree with_a_cycle_beside_the_face()
{
    resource_tree tree;
    uint32_t root = tree.directory(4);
    tree.add(root, 0, rt_icon, 1, bytes(40, 0x11));
    tree.add(root, 1, rt_group_icon, 1, bytes(20, 0x22));
    tree.add(root, 2, rt_version, 1, bytes(60, 0x33));
    uint32_t names = tree.directory(1);
    tree.entry(root, 3, rt_manifest, high_bit | names);
    tree.entry(names, 0, 1, high_bit | root);
    return tree;
}

// `count` icon names, each the same `units`-unit name, each leading to
// the same language directory (`shared`) or to one of its own.
resource_tree one_name_many_times(size_t count, size_t units, bool shared)
{
    resource_tree tree;
    uint32_t root = tree.directory(1);
    uint32_t names = tree.directory(count);
    tree.entry(root, 0, rt_group_icon, high_bit | names);
    uint32_t name = tree.name(units);
    uint32_t data = tree.data(bytes(8, 0x55));
    uint32_t languages = 0;
    for (size_t i = 0; i < count; i++) {
        if (i == 0 || !shared) {
            languages = tree.directory(1);
            tree.entry(languages, 0, 1033, data);
        }
        tree.entry(names, i, name, high_bit | languages);
    }
    return tree;
}

// One icon in `count` languages, all of them the same data entry.
resource_tree languages(size_t count)
{
    resource_tree tree;
    uint32_t root = tree.directory(1);
    uint32_t names = tree.directory(1);
    uint32_t languages = tree.directory(count);
    tree.entry(root, 0, rt_icon, high_bit | names);
    tree.entry(names, 0, 1, high_bit | languages);
    uint32_t data = tree.data(bytes(8, 0x66));
    for (size_t i = 0; i < count; i++) {
        tree.entry(languages, i, (uint32_t)(i & 0xFFFF), data);
    }
    return tree;
}

TEST(ResourceDirectory, ReadsWhatItIsAskedForAndRefusesWhatWouldCopyWithoutEnd)
{
    const std::vector<uint16_t> face = {rt_icon, rt_group_icon, rt_version};
    const std::vector<uint16_t> manifest = {rt_manifest};
    const struct {
        const char* what;
        resource_tree tree;
        const std::vector<uint16_t>* types;  // nullptr: every type
        size_t resources;                   // read, when not refused
        const char* refusal;                // nullptr: read
    } cases[] = {
        {"a program's face and manifest", with_a_face(), nullptr, 4, nullptr},
        {"its face only", with_a_face(), &face, 3, nullptr},
        {"its manifest only", with_a_face(), &manifest, 1, nullptr},
        {"a cycle through the root", with_a_cycle_beside_the_face(), nullptr, 0, "a directory is reached twice"},
        {"the face beside a cycle it never reaches", with_a_cycle_beside_the_face(), &face, 3, nullptr},
        {"two names sharing a language directory", one_name_many_times(2, 4, true), nullptr, 0,
         "a directory is reached twice"},
        {"65,535 names sharing one", one_name_many_times(65535, 8, true), &face, 0, "a directory is reached twice"},
        {"a long name under a few entries", one_name_many_times(16, 65535, false), nullptr, 16, nullptr},
        {"a long name under many entries", one_name_many_times(40, 65535, false), nullptr, 0,
         "its names take more than 8 MiB"},
        {"65,536 resources", languages(65536), nullptr, 65536, nullptr},
        {"65,537 resources", languages(65537), &face, 0, "more than 65536 resources"},
    };
    scratch_folder folder;
    fs::path path = folder / "program.exe";
    for (const auto& c : cases) {
        write_file(path, program_with(c.tree.section));
        input_file file(path);
        pe_image image = read_pe_image(file);
        try {
            resource_set set = c.types ? read_resources(file, image, *c.types) : read_resources(file, image);
            EXPECT_EQ(c.refusal, nullptr) << c.what;
            EXPECT_EQ(set.items.size(), c.resources) << c.what;
            for (const resource& item : set.items) {
                EXPECT_TRUE(!c.types || (!item.type.is_named() &&
                                         std::count(c.types->begin(), c.types->end(), item.type.id) == 1))
                    << c.what;
                EXPECT_LE(item.data.offset + item.data.size, image.file_size) << c.what;
            }
        } catch (const pack_error& error) {
            ASSERT_NE(c.refusal, nullptr) << c.what << ": " << error.what();
            EXPECT_EQ(error.what(), quoted(path) + " has a malformed resource directory: " + c.refusal) << c.what;
        }
    }
}

TEST(ResourceDirectory, KeepsNamesAndBytesOfEachResource)
{
    scratch_folder folder;
    fs::path path = folder / "program.exe";
    write_file(path, program_with(with_a_face().section));
    input_file file(path);
    resource_set set = read_resources(file, read_pe_image(file));
    const resource* group = set.find(rt_group_icon, resource_key::named(u"IIIIIII"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->language, resource_key(1033));
    bytes content((size_t)group->data.size);
    file.read_at(group->data.offset, content.data(), content.size());
    EXPECT_EQ(content, bytes(20, 0x22));
}

// The program's face is read from its own types only: a damaged directory
// elsewhere leaves it whole, one that it reaches drops it with one line.
TEST(ResourceDirectory, TheProgramsFaceSkipsWhatItDoesNotUse)
{
    scratch_folder folder;
    fs::path path = folder / "program.exe";
    write_file(path, program_with(with_a_cycle_beside_the_face().section));
    program_face beside = read_program_face(path, true, true);
    EXPECT_EQ(beside.icons.size(), 2u);
    EXPECT_EQ(beside.version.size(), 1u);
    EXPECT_TRUE(beside.warnings.empty());

    write_file(path, program_with(one_name_many_times(65535, 65535, true).section));
    program_face shared = read_program_face(path, true, true);
    EXPECT_TRUE(shared.icons.empty());
    EXPECT_TRUE(shared.version.empty());
    EXPECT_EQ(shared.warnings, std::vector<std::string>{
                                   "the program " + quoted(path) +
                                   "'s icons and version information are not carried into the package: " +
                                   quoted(path) + " has a malformed resource directory: a directory is reached twice"});
}

} // namespace
