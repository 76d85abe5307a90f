// The Linux stub told apart: only a bare onefile Linux launcher is taken
// as one, and an earlier Linux package is known as a package.
#include "elf/elf_files.h"
#include "format/attached_data.h"
#include "format/linux_package.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_sections_writer.h"
#include "pack/front/output_and_inputs.h"
#include "pack/support/errors.h"
#include "pack/targets/linux/linux_stub.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

// `stub` with a Linux package in its section: the file modes, the index
// and attached data that is only its header and trailer (`count_change`
// added to the trailer's count).
bytes with_package(bytes stub, uint64_t count_change = 0)
{
    // A package is never smaller than this (output_and_inputs).
    stub.resize(std::max<size_t>(stub.size(), 1024), 0);
    // The section's bytes in the order they are laid down: the section header, one byte, the
    // index, the attached data's header and its trailer.
    bytes content;
    unsigned char header[linux_section_header_size];
    make_linux_section_header(header, 34, 1);
    content.insert(content.end(), header, header + sizeof header);
    content.push_back(1);
    unsigned char index[linux_index_size];
    // The index is given content.size() at this point, the offset within the section where the
    // index itself starts: the section header's size plus the one byte before it.
    make_linux_index(index, content.size());
    content.insert(content.end(), index, index + sizeof index);
    content.insert(content.end(), attached_header, attached_header + attached_header_size);
    unsigned char trailer[attached_trailer_size];
    // The trailer's count covers the attached header plus one byte. A count_change of 1 makes it
    // attached_header_size + 2, so walking back from the trailer by that count misses the header.
    make_attached_trailer(trailer, attached_header_size + 1 + count_change);
    content.insert(content.end(), trailer, trailer + sizeof trailer);
    // add_elf_section splits the padded stub around a new section of content.size() bytes; before
    // and after are the bytes on either side of where that section's contents go.
    elf_with_section file = add_elf_section(stub, "stub", linux_package_section, content.size());
    // The contents are spliced between the two halves, and the joined bytes are returned as one
    // file.
    file.before.insert(file.before.end(), content.begin(), content.end());
    file.before.insert(file.before.end(), file.after.begin(), file.after.end());
    return file.before;
}

// Returns the pack_error's message when check_linux_stub refuses the file, and nullopt when it
// takes it. Any other exception passes through and fails the test.
std::optional<std::string> stub_refusal(const fs::path& path, linux_arch arch = linux_arch::x86_64)
{
    try {
        // The stub is checked for x86-64 unless a case names another architecture.
        check_linux_stub(path, arch);
    } catch (const pack_error& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(LinuxStub, TakesOnlyABareLinuxLauncher)
{
    // A launcher whose mark section points past its own end.
    bytes mark_outside = make_linux_stub();
    // The ELF64 section headers are 64 bytes each, and a header's file offset lies at byte 24.
    // This writes into the second-last header and sets the offset to 1 GiB, far beyond a file this
    // small.
    put_u64(&mark_outside[mark_outside.size() - 2 * 64 + 24], 1u << 30);  // the mark section's offset
    const struct {
        const char* what;
        bytes file;
        const char* refusal;  // a piece of it; nullptr: taken
    } cases[] = {
        {"the launcher", make_linux_stub(), nullptr},
        {"a program without the section", make_elf(shape_with([](elf_shape& s) { s.type = 2; })),
         "is an x86-64 Linux program but not a onefile launcher (it has no section .onefile.stub holding the "
         "stub mark): pass the launcher-linux that comes with onefile-pack (or leave --stub out)"},
        {"another mark", make_elf(shape_with([](elf_shape& s) { s.has_mark_section = true, s.mark = "hello"; })),
         "its section .onefile.stub does not hold the stub mark"},
        {"the mark with more after it",
         make_elf(shape_with([](elf_shape& s) { s.has_mark_section = true, s.mark = std::string(linux_stub_mark) + "0"; })),
         "of another version (its mark is 'onefile-launcher-stub/20'"},
        {"a stub that read the package from the file's end",
         make_elf(shape_with([](elf_shape& s) { s.has_mark_section = true, s.mark = "onefile-launcher-stub/1"; })),
         "a onefile launcher of another version (its mark is 'onefile-launcher-stub/1', this onefile-pack writes "
         "for 'onefile-launcher-stub/2')"},
        {"the mark outside the file", mark_outside, "its section .onefile.stub lies outside the file"},
        {"an earlier package", with_package(make_linux_stub()),
         "is an earlier package (it carries packed files in its section .onefile.package), not a bare launcher: "
         "pass the "
         "launcher-linux"},
        {"a 32-bit launcher",
         make_elf(shape_with([](elf_shape& s) { s.elf_class = 1, s.machine = 3, s.type = 2; })),
         "is a 32-bit (x86) Linux program, not a onefile Linux launcher: pass the launcher-linux"},
    };
    // Every case rewrites the same path, so each check sees only that case's bytes.
    scratch_folder folder;
    for (const auto& c : cases) {
        fs::path path = folder / "stub";
        write_file(path, c.file);
        // A nullptr refusal means the file must be taken; otherwise the message must contain that
        // piece.
        expect_refusal(stub_refusal(path), c.refusal);
    }
    // The Windows launcher is checked only when the build produced it, and it must be refused with
    // its own kind named.
    if (fs::exists(ONEFILE_STUB)) {
        expect_refusal(stub_refusal(ONEFILE_STUB), "is a 64-bit (x64) Windows program, not a onefile Linux launcher");
    }
}

bytes arm64_stub()
{
    // ELF machine 183 is AArch64; with the right mark, this is an arm64 launcher.
    return make_elf(shape_with([](elf_shape& s) { s.machine = 183, s.has_mark_section = true, s.mark = linux_stub_mark; }));
}

// Each architecture's package takes its own launcher alone; the refusal
// names the stub's architecture and the file to pass instead.
TEST(LinuxStub, TakesOnlyTheLauncherOfThePackagesArchitecture)
{
    const struct {
        const char* what;
        bytes file;
        linux_arch arch;
        const char* refusal;  // the whole message after the quoted path; nullptr: taken
    } cases[] = {
        {"the arm64 launcher for arm64", arm64_stub(), linux_arch::arm64, nullptr},
        {"the x86-64 launcher for x86-64", make_linux_stub(), linux_arch::x86_64, nullptr},
        {"the arm64 launcher for x86-64", arm64_stub(), linux_arch::x86_64,
         " is the onefile Linux launcher for arm64, but the package is for x86-64: pass the launcher-linux that "
         "comes with onefile-pack (or leave --stub out)"},
        {"the x86-64 launcher for arm64", make_linux_stub(), linux_arch::arm64,
         " is the onefile Linux launcher for x86-64, but the package is for arm64: pass the launcher-linux-arm64 "
         "that comes with onefile-pack (or leave --stub out)"},
        {"an arm64 program without the mark", make_elf(shape_with([](elf_shape& s) { s.machine = 183; })),
         linux_arch::arm64,
         " is an ARM64 Linux program but not a onefile launcher (it has no section .onefile.stub holding the stub "
         "mark): pass the launcher-linux-arm64 that comes with onefile-pack (or leave --stub out)"},
        {"an earlier arm64 package", with_package(arm64_stub()), linux_arch::arm64,
         " is an earlier package (it carries packed files in its section .onefile.package), not a bare launcher: "
         "pass the launcher-linux-arm64 that comes with onefile-pack (or leave --stub out)"},
    };
    scratch_folder folder;
    for (const auto& c : cases) {
        fs::path path = folder / "stub";
        write_file(path, c.file);
        // Unlike the first test, the whole message is compared here, not just a piece of it.
        std::optional<std::string> refusal = stub_refusal(path, c.arch);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, std::nullopt) << c.what;
        } else {
            // The message is built from "the stub ", the quoted path, and the case's tail.
            EXPECT_EQ(refusal, "the stub " + quoted(path) + c.refusal) << c.what;
        }
    }
}

TEST(LinuxStub, AnEarlierLinuxPackageIsKnownAsAPackage)
{
    scratch_folder folder;
    // A bare launcher, which must not count as a package.
    write_file(folder / "stub", make_linux_stub());
    write_file(folder / "package", with_package(make_linux_stub()));
    // The trailer's count no longer leads to the attached data's header.
    write_file(folder / "cut", with_package(make_linux_stub(), 1));
    // The same bytes after the stub without the section that holds them.
    bytes appended = make_linux_stub();
    // This is built only so that its tail can be copied.
    bytes package = with_package(make_linux_stub());
    // Everything past the first 1024 bytes of with_package's output goes after a stub that has no
    // package section.
    appended.insert(appended.end(), package.begin() + 1024, package.end());
    write_file(folder / "appended", appended);
    // Of the four files, only the one whose section holds the package with a trailer count that
    // leads back to its header is known as a package.
    EXPECT_FALSE(is_onefile_package(folder / "stub"));
    EXPECT_TRUE(is_onefile_package(folder / "package"));
    // The package section is there, but its trailer is off by one byte.
    EXPECT_FALSE(is_onefile_package(folder / "cut"));
    // The bytes are there, but without the section that should hold them.
    EXPECT_FALSE(is_onefile_package(folder / "appended"));
}

} // namespace
