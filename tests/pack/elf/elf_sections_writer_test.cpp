// A section added to the stub: the ELF readers (the packer's and the
// format's, which the launcher uses) find it where the content was
// written, the stub's own sections unchanged, and an image that cannot
// take one more is refused in one line.
#include "elf/elf_files.h"
#include "format/elf_sections.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/elf/elf_sections_writer.h"
#include "pack/support/errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

// Rebuilds the whole output from add_elf_section's result: the bytes before the content, the
// content, then the bytes after. The check confirms that content_offset is exactly where "before"
// ends.
bytes with_section(const bytes& image, const bytes& content)
{
    elf_with_section file = add_elf_section(image, "stub", ".onefile.package", content.size());
    EXPECT_EQ(file.content_offset, file.before.size());
    bytes out = file.before;
    out.insert(out.end(), content.begin(), content.end());
    out.insert(out.end(), file.after.begin(), file.after.end());
    return out;
}

// The elf_file_reader callback over an in-memory file. It copies at the given offset and always
// reports success. It depends on the size handed to the reader (file.size() below) to keep
// requests within the vector.
bool read_bytes(void* context, uint64_t offset, unsigned char* into, size_t length)
{
    std::memcpy(into, static_cast<const bytes*>(context)->data() + offset, length);
    return true;
}

TEST(ElfSectionsWriter, TheAddedSectionIsFoundWhereItsContentWasWritten)
{
    // An extra 3 bytes leaves the stub's end unaligned. Content of 0, 1 and 4097 bytes covers
    // empty, odd-sized and page-crossing sections. Each of the six combinations is named, e.g.
    // "3+4097", in failure messages.
    for (size_t stub_extra : {0, 3}) {
        for (size_t content_size : {0, 1, 4097}) {
            bytes stub = make_linux_stub();
            stub.insert(stub.end(), stub_extra, 0xee);  // bytes after the stub's own section headers
            bytes content(content_size);
            for (size_t i = 0; i < content.size(); i++) {
                // Varying bytes, so content written at a wrong offset would not compare equal.
                content[i] = (unsigned char)(i * 7 + 1);
            }
            bytes file = with_section(stub, content);
            std::string name = std::to_string(stub_extra) + "+" + std::to_string(content_size);

            // The stub's bytes stay, but for e_shoff and e_shnum.
            ASSERT_GT(file.size(), stub.size()) << name;
            // Bytes 40 to 61 are left out of the comparison. Of those, e_shoff at 40 is checked to
            // be 8-aligned and e_shnum at 60 to be exactly one more. Everything from 62 on,
            // including the stub's own section headers, must stay at the same place.
            EXPECT_TRUE(std::equal(stub.begin(), stub.begin() + 40, file.begin())) << name;
            EXPECT_TRUE(std::equal(stub.begin() + 62, stub.end(), file.begin() + 62)) << name;
            EXPECT_EQ(get_u16(&file[60]), get_u16(&stub[60]) + 1) << name;
            EXPECT_EQ(get_u64(&file[40]) % 8, 0u) << name;

            scratch_folder folder;
            write_file(folder / "package", file);
            input_file input(folder / "package");
            // The packer's reader must find the new section as PROGBITS (type 1), 8-aligned and
            // holding exactly the content. The stub's mark and name table must still be found by
            // name.
            elf_image image = read_elf_image(input);
            const elf_section* added = image.find_section(".onefile.package");
            ASSERT_NE(added, nullptr) << name;
            EXPECT_EQ(added->type, 1u) << name;
            EXPECT_EQ(added->offset % 8, 0u) << name;
            EXPECT_EQ(added->size, content_size) << name;
            EXPECT_TRUE(std::equal(content.begin(), content.end(), file.begin() + added->offset)) << name;
            const elf_section* mark = image.find_section(".onefile.stub");
            ASSERT_NE(mark, nullptr) << name;
            EXPECT_EQ(std::string(file.begin() + mark->offset, file.begin() + mark->offset + mark->size),
                      stub_mark) << name;
            EXPECT_NE(image.find_section(".shstrtab"), nullptr) << name;

            // The format's reader, working only through read_bytes, must agree with the packer's
            // reader on the offset and size.
            elf_file_reader reader = {read_bytes, &file, file.size()};
            uint64_t offset = 0;
            uint64_t size = 0;
            EXPECT_EQ(find_elf_section(&reader, ".onefile.package", &offset, &size), elf_section_found) << name;
            EXPECT_EQ(offset, added->offset) << name;
            EXPECT_EQ(size, content_size) << name;
        }
    }
}

TEST(ElfSectionsWriter, RefusesAnImageThatCannotTakeOneMore)
{
    const struct {
        const char* what;
        std::function<void(bytes&)> change;
        const char* refusal;
    } cases[] = {
        {"not ELF", [](bytes& f) { f[0] = 'M'; },
         "cannot add a section to 'stub': it is not a 64-bit little-endian ELF file"},
        {"cut short", [](bytes& f) { f.resize(40); }, "it is not a 64-bit little-endian ELF file"},
        {"32-bit", [](bytes& f) { f[4] = 1; }, "it is not a 64-bit little-endian ELF file"},
        {"no section headers", [](bytes& f) { put_u64(&f[40], 0); }, "it has no section headers"},
        {"no sections counted", [](bytes& f) { put_u16(&f[60], 0); }, "it has no section headers"},
        {"headers of another size", [](bytes& f) { put_u16(&f[58], 40); },
         "its section headers are 40 bytes each, not 64"},
        {"too many sections", [](bytes& f) { put_u16(&f[60], 0xfeff); },
         "it has 65279 sections, too many for one more"},
        {"headers outside the file", [](bytes& f) { put_u64(&f[40], f.size() - 64); },
         "its section headers lie outside the file"},
        {"no name table", [](bytes& f) { put_u16(&f[62], 0); }, "it has no section name table"},
        {"name table index past the count", [](bytes& f) { put_u16(&f[62], 3); }, "it has no section name table"},
        {"name table outside the file",
         [](bytes& f) { put_u64(&f[get_u64(&f[40]) + 2 * 64 + 24], f.size()); },
         "its section name table lies outside the file"},
    };
    // Each case damages a fresh stub in one way. Some cases need arithmetic to see why they fail.
    // 65279 sections is refused because one more would reach 0xff00, where ELF moves the count
    // into section 0. An e_shoff of size minus 64 leaves room for only one of the three headers.
    // The name table's header is index 2, so its sh_offset lies at e_shoff + 2 * 64 + 24.
    for (const auto& c : cases) {
        bytes stub = make_linux_stub();
        c.change(stub);
        // Stays empty when nothing is thrown, so expect_refusal is also given a case that was
        // wrongly accepted.
        std::optional<std::string> refusal;
        try {
            add_elf_section(stub, "stub", ".onefile.package", 10);
        } catch (const pack_error& error) {
            refusal = error.what();
        }
        SCOPED_TRACE(c.what);
        expect_refusal(refusal, c.refusal);
    }
}

} // namespace
