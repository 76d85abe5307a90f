// The resource writer on the real launcher stub: what it must keep, what
// it must fix up, and the executables it must refuse.
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/pe/pe_checksum.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/pe_resource_editor.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;

namespace {

// The real launcher stub named by the build; tests that need it skip when it is not available.
const fs::path stub_path = ONEFILE_STUB;

pe_image image_of(const fs::path& path)
{
    input_file file(path);
    return read_pe_image(file);
}

// Reads the resources of every type.
resource_set resources_of(const fs::path& path)
{
    input_file file(path);
    return read_resources(file, read_pe_image(file));
}

// A resource's bytes come either from memory or from its region of a file, read here in full.
std::vector<unsigned char> bytes_of(const resource& r)
{
    if (!r.data.in_file) {
        return r.data.bytes;
    }
    std::vector<unsigned char> out((size_t)r.data.size);
    input_file(r.data.file).read_at(r.data.offset, out.data(), out.size());
    return out;
}

// An RCDATA resource held in memory, with language 0 unless another is given.
resource rcdata(uint16_t id, std::vector<unsigned char> bytes, uint16_t language = 0)
{
    resource r;
    r.type = rt_rcdata;
    r.name = id;
    r.language = language;
    r.data = resource_bytes::of(std::move(bytes));
    return r;
}

// put is used for each resource, which replaces any existing entry with the same type and name in
// every language, as the rewrite test below shows.
void write_with(const fs::path& in, const fs::path& out, const std::vector<resource>& added)
{
    pe_resource_editor editor(in);
    for (const resource& r : added) {
        editor.resources().put(r);
    }
    editor.write(out);
}

// The checksum field is zeroed first, since a PE checksum is figured with that field as 0. Chunks
// of 0 to 6 bytes, many of them odd, make pe_checksum carry half-finished 16-bit words from one
// add to the next.
uint32_t checksum_in_chunks(std::vector<unsigned char> file, uint32_t checksum_offset, uint32_t seed)
{
    put_u32(file.data() + checksum_offset, 0);
    std::mt19937 random(seed);
    pe_checksum sum;
    for (size_t at = 0; at < file.size();) {
        // random() % 7 can be 0, so empty chunks are fed too; the loop still moves on once a
        // nonzero size comes.
        size_t n = std::min<size_t>(file.size() - at, random() % 7);
        sum.add(file.data() + at, n);
        at += n;
    }
    return sum.finish();
}

uint32_t stored_checksum(const fs::path& path)
{
    pe_image image = image_of(path);
    return get_u32(image.headers.data() + image.checksum_offset());
}

} // namespace

TEST(PeChecksum, MatchesTheLinkersChecksumOfTheStubInAnyChunking)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    std::vector<unsigned char> stub = read_file(stub_path);
    uint32_t offset = image_of(stub_path).checksum_offset();
    // A stored checksum of 0 would leave nothing to compare with, so the test stops there.
    ASSERT_NE(stored_checksum(stub_path), 0u) << "the linker set no checksum to compare with";
    for (uint32_t seed : {1u, 2u, 3u}) {
        EXPECT_EQ(checksum_in_chunks(stub, offset, seed), stored_checksum(stub_path));
    }
}

TEST(PeResourceEditor, AddsResourcesInANewLastSectionAndKeepsTheStubIntact)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    scratch_folder folder;
    fs::path out = folder / "out.exe";
    std::vector<unsigned char> payload = noise(100001, 1);
    write_with(stub_path, out, {rcdata(27, payload), rcdata(28, {1, 2, 3})});

    std::vector<unsigned char> stub = read_file(stub_path);
    std::vector<unsigned char> written = read_file(out);
    pe_image before = image_of(stub_path);
    pe_image after = image_of(out);

    // Every byte of the stub's sections is where it was.
    ASSERT_GE(written.size(), stub.size());
    // Only the headers may change: the stub's bytes from the end of its headers to its end must
    // still be found at the same offsets.
    EXPECT_TRUE(std::equal(stub.begin() + before.size_of_headers, stub.end(), written.begin() + before.size_of_headers));

    ASSERT_EQ(after.sections.size(), before.sections.size() + 1);
    const pe_section& added = after.sections.back();
    EXPECT_EQ(added.name, ".rsrc");
    EXPECT_EQ(added.virtual_address % after.section_alignment, 0u);
    EXPECT_EQ(added.raw_offset % after.file_alignment, 0u);
    EXPECT_EQ(added.raw_size % after.file_alignment, 0u);
    // The new section ends the file, so nothing is written after it.
    EXPECT_EQ((uint64_t)added.raw_offset + added.raw_size, written.size());
    // The resource directory now points at the new section, replacing the old resource directory.
    EXPECT_EQ(after.directory_rva(pe_directory_resource), added.virtual_address);
    // SizeOfImage must cover the new section rounded up to the section alignment.
    EXPECT_EQ(get_u32(after.headers.data() + after.size_of_image_offset()),
              align_up((uint64_t)added.virtual_address + added.virtual_size, after.section_alignment));
    // The initialized-data total grows by exactly the new section's raw size.
    EXPECT_EQ(get_u32(after.headers.data() + after.initialized_data_offset()),
              get_u32(before.headers.data() + before.initialized_data_offset()) + added.raw_size);
    EXPECT_EQ(stored_checksum(out), checksum_in_chunks(written, after.checksum_offset(), 4));

    resource_set old_set = resources_of(stub_path);
    resource_set new_set = resources_of(out);
    ASSERT_EQ(new_set.items.size(), old_set.items.size() + 2);
    // The stub's manifest must come through byte for byte alongside the two added resources.
    const resource* manifest = new_set.find(rt_manifest, 1);
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(bytes_of(*manifest), bytes_of(*old_set.find(rt_manifest, 1)));
    EXPECT_EQ(bytes_of(*new_set.find(rt_rcdata, 27)), payload);
    EXPECT_EQ(bytes_of(*new_set.find(rt_rcdata, 28)), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(PeResourceEditor, RewritingItsOwnOutputReplacesTheSectionAndTheResource)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    scratch_folder folder;
    fs::path first = folder / "first.exe";
    fs::path second = folder / "second.exe";
    {
        // Two languages of 27, as another tool might have left them.
        pe_resource_editor editor(stub_path);
        // The items are pushed straight into the set, bypassing put, so two languages of the same
        // id coexist.
        editor.resources().items.push_back(rcdata(27, noise(50000, 2), 0));
        editor.resources().items.push_back(rcdata(27, {9}, 1033));
        editor.write(first);
    }
    ASSERT_EQ(resources_of(first).items.size(), resources_of(stub_path).items.size() + 2);
    // One put of id 27 with language 0 must replace both of those languages.
    write_with(first, second, {rcdata(27, {7, 7})});

    // The section the editor added before is replaced, not joined by another, and the file shrinks
    // now that the 50000-byte payload is gone.
    EXPECT_EQ(image_of(second).sections.size(), image_of(first).sections.size());
    EXPECT_LT(fs::file_size(second), fs::file_size(first));
    resource_set set = resources_of(second);
    EXPECT_EQ(set.items.size(), resources_of(stub_path).items.size() + 1) << "every language of 27 replaced";
    EXPECT_EQ(bytes_of(*set.find(rt_rcdata, 27)), (std::vector<unsigned char>{7, 7}));
    EXPECT_EQ(stored_checksum(second), checksum_in_chunks(read_file(second), image_of(second).checksum_offset(), 5));
}

TEST(PeResourceEditor, NamedTypesAndNamesRoundTrip)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    scratch_folder folder;
    fs::path out = folder / "out.exe";
    // Both the type and the name are named keys here; the second resource has a numeric type with
    // a named name.
    resource named = rcdata(0, {4, 5, 6});
    named.type = resource_key::named(u"MYTYPE");
    named.name = resource_key::named(u"\u00C9TAT");
    resource mixed = rcdata(0, {8});
    mixed.name = resource_key::named(u"ALPHA");
    write_with(stub_path, out, {named, mixed, rcdata(2, {1})});

    resource_set set = resources_of(out);
    ASSERT_NE(set.find(named.type, named.name), nullptr);
    EXPECT_EQ(bytes_of(*set.find(named.type, named.name)), (std::vector<unsigned char>{4, 5, 6}));
    ASSERT_NE(set.find(rt_rcdata, mixed.name), nullptr);
    EXPECT_EQ(bytes_of(*set.find(rt_rcdata, mixed.name)), (std::vector<unsigned char>{8}));
    EXPECT_EQ(bytes_of(*set.find(rt_rcdata, 2)), (std::vector<unsigned char>{1}));
}

TEST(PeResourceEditor, RefusesWhatItCannotOrMustNotEdit)
{
    SKIP_WITHOUT_WINDOWS_STUB();
    std::vector<unsigned char> stub = read_file(stub_path);
    pe_image image = image_of(stub_path);
    struct damage {
        const char* case_name;
        std::vector<unsigned char> (*make)(std::vector<unsigned char>, const pe_image&);
        const char* message;
    };
    const damage cases[] = {
        {"not a PE file", [](std::vector<unsigned char>, const pe_image&) { return std::vector<unsigned char>(500, 'x'); },
         "no MZ header"},
        {"truncated", [](std::vector<unsigned char> b, const pe_image&) { b.resize(300); return b; }, "is"},
        {"32-bit x86", [](std::vector<unsigned char> b, const pe_image& i) { put_u16(&b[i.coff_header_offset], 0x14c); return b; },
         "not an x64 image"},
        {"PE32", [](std::vector<unsigned char> b, const pe_image& i) { put_u16(&b[i.optional_header_offset], 0x10b); return b; },
         "not PE32+"},
        {"signed",
         [](std::vector<unsigned char> b, const pe_image& i) {
             // A nonzero certificate directory entry marks the image as signed.
             put_u32(&b[i.directory_offset(pe_directory_certificate)], (uint32_t)b.size());
             put_u32(&b[i.directory_offset(pe_directory_certificate) + 4], 8);
             return b;
         },
         "sign the packed program afterwards"},
        {"no room for a section header",
         [](std::vector<unsigned char> b, const pe_image& i) {
             // Section headers are 40 bytes, so this sets the last byte of the slot just after the
             // last section header; that slot no longer reads as free.
             b[i.section_header_offset(i.sections.size()) + 39] = 1;
             return b;
         },
         "no room for another section header"},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.case_name);
        scratch_folder folder;
        fs::path in = folder / "in.exe";
        fs::path out = folder / "out.exe";
        std::vector<unsigned char> damaged = d.make(stub, image);
        write_file(in, damaged);
        try {
            write_with(in, out, {rcdata(27, {1})});
            ADD_FAILURE() << "accepted";
        } catch (const pack_error& error) {
            EXPECT_NE(std::string(error.what()).find(d.message), std::string::npos) << error.what();
            // Each refusal also names the input file.
            EXPECT_NE(std::string(error.what()).find("in.exe"), std::string::npos) << error.what();
        }
        // The input is left unchanged, and the folder holds only it, with no output or leftover
        // file.
        EXPECT_EQ(read_file(in), damaged);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
}

TEST(PeResourceEditor, AFailedWriteLeavesTheOutputAsItWas)
{
    scratch_folder folder;
    fs::path out = folder / "out.exe";
    write_file(out, std::string("previous"));
    resource vanishing = rcdata(27, {});
    // The data points into a file that does not exist, so the write fails while copying resource
    // bytes.
    vanishing.data = resource_bytes::region(folder / "missing.bin", 0, 10);
    EXPECT_THROW(write_with(stub_path, out, {vanishing}), pack_error);
    // The earlier file at the output path keeps its content, and no other file is left beside it.
    EXPECT_EQ(read_file(out), std::vector<unsigned char>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}
