// ELF files told apart: which one a Linux package can run, what every
// other one is called in a refusal, and which one is a bare Linux stub.
#include "elf/elf_files.h"
#include "format/attached_data.h"
#include "format/linux_package.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/front/output_and_inputs.h"
#include "pack/front/program_kind.h"
#include "pack/pe/program_kind.h"
#include "pack/support/errors.h"
#include "pack/targets/linux/linux_stub.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

elf_shape shape_with(std::function<void(elf_shape&)> change)
{
    elf_shape shape;
    change(shape);
    return shape;
}

// A Linux package's tail after `stub`: a no-sweep section, the file
// modes, the index and attached data that is only its header and trailer.
bytes with_package(bytes stub)
{
    // A package is never smaller than this (output_and_inputs).
    stub.resize(std::max<size_t>(stub.size(), 1024), 0);
    bytes sections;
    unsigned char header[linux_section_header_size];
    make_linux_section_header(header, 34, 1);
    sections.insert(sections.end(), header, header + sizeof header);
    sections.push_back(1);
    stub.insert(stub.end(), sections.begin(), sections.end());
    unsigned char index[linux_index_size];
    make_linux_index(index, sections.size());
    stub.insert(stub.end(), index, index + sizeof index);
    stub.insert(stub.end(), attached_header, attached_header + attached_header_size);
    stub.push_back(0);
    unsigned char trailer[attached_trailer_size];
    make_attached_trailer(trailer, attached_header_size + 1);
    stub.insert(stub.end(), trailer + 1, trailer + sizeof trailer);
    return stub;
}

TEST(LinuxProgram, NamesEveryKindOfFile)
{
    bytes damaged_program_headers = make_elf({});
    put_u64(&damaged_program_headers[32], 1u << 30);
    const struct {
        const char* what;
        bytes file;
        const char* kind;  // nullptr: a Linux package runs it
    } cases[] = {
        {"a dynamically linked position-independent program", make_elf({}), nullptr},
        {"a static executable", make_elf(shape_with([](elf_shape& s) { s.type = 2, s.interpreter = false; })), nullptr},
        {"a static position-independent program", make_elf(shape_with([](elf_shape& s) { s.interpreter = false; })),
         nullptr},
        {"a shared library", make_elf(shape_with([](elf_shape& s) { s.interpreter = false, s.entry = 0; })),
         "an x86-64 Linux shared library, not a program"},
        {"a 32-bit program", make_elf(shape_with([](elf_shape& s) { s.elf_class = 1, s.machine = 3, s.type = 2; })),
         "a 32-bit (x86) Linux program"},
        {"an ARM64 program", make_elf(shape_with([](elf_shape& s) { s.machine = 183; })), "an ARM64 Linux program"},
        {"an ARM64 shared library",
         make_elf(shape_with([](elf_shape& s) { s.machine = 183, s.interpreter = false, s.entry = 0; })),
         "an ARM64 Linux shared library, not a program"},
        {"a RISC-V program", make_elf(shape_with([](elf_shape& s) { s.machine = 243; })), "a 64-bit RISC-V Linux program"},
        {"an object file", make_elf(shape_with([](elf_shape& s) { s.type = 1; })),
         "an x86-64 object file, not a linked program"},
        {"a core dump", make_elf(shape_with([](elf_shape& s) { s.type = 4; })), "an x86-64 core dump, not a program"},
        {"a big-endian file", make_elf(shape_with([](elf_shape& s) { s.data = 2, s.machine = 22; })),
         "a big-endian IBM Z ELF file"},
        {"a class neither 32- nor 64-bit", make_elf(shape_with([](elf_shape& s) { s.elf_class = 3; })),
         "a damaged ELF file (its class is neither 32- nor 64-bit)"},
        {"headers cut short", bytes{0x7f, 'E', 'L', 'F', 2, 1, 1}, "a damaged ELF file (its headers are cut short)"},
        {"program headers past the end", damaged_program_headers,
         "a damaged x86-64 ELF file (its headers lie outside the file)"},
        {"a shell script", bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, "a text file"},
    };
    scratch_folder folder;
    for (const auto& c : cases) {
        fs::path path = folder / "file";
        write_file(path, c.file);
        std::optional<std::string> what = not_a_linux_program(path);
        if (c.kind == nullptr) {
            EXPECT_FALSE(what) << c.what << ": " << *what;
            EXPECT_EQ(elf_file_kind(path), "an x86-64 Linux program") << c.what;
        } else {
            ASSERT_TRUE(what) << c.what;
            EXPECT_EQ(*what, c.kind) << c.what;
        }
        // A Windows package refuses every ELF file, naming it the same way.
        if (has_elf_magic(c.file.data(), c.file.size())) {
            std::optional<std::string> as_windows = not_a_runnable_program(path);
            ASSERT_TRUE(as_windows) << c.what;
            EXPECT_EQ(*as_windows, c.kind ? c.kind : "an x86-64 Linux program") << c.what;
        }
    }
}

TEST(LinuxProgram, TakesRealProgramsAndRefusesWindowsOnes)
{
    // This test's own executable is a Linux program of this machine.
    EXPECT_EQ(not_a_linux_program("/proc/self/exe"), std::nullopt);
    if (fs::exists(ONEFILE_STUB)) {
        EXPECT_EQ(not_a_linux_program(ONEFILE_STUB), "a 64-bit (x64) Windows program");
    }
}

TEST(LinuxProgram, ReadsSectionsByName)
{
    scratch_folder folder;
    write_file(folder / "stub", make_linux_stub());
    input_file file(folder / "stub");
    elf_image image = read_elf_image(file);
    const elf_section* mark = image.find_section(linux_stub_mark_section);
    ASSERT_NE(mark, nullptr);
    bytes text(mark->size);
    file.read_at(mark->offset, text.data(), text.size());
    EXPECT_EQ(std::string(text.begin(), text.end()), stub_mark);
    EXPECT_NE(image.find_section(".shstrtab"), nullptr);
    EXPECT_EQ(image.find_section(".text"), nullptr);
    EXPECT_EQ(image.identity.type, elf_type_executable);
    EXPECT_FALSE(image.has_interpreter);
}

std::optional<std::string> stub_refusal(const fs::path& path)
{
    try {
        check_linux_stub(path);
    } catch (const pack_error& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(LinuxStub, TakesOnlyABareLinuxLauncher)
{
    bytes mark_outside = make_linux_stub();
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
         make_elf(shape_with([](elf_shape& s) { s.has_mark_section = true, s.mark = std::string(stub_mark) + "0"; })),
         "of another version (its mark is 'onefile-launcher-stub/10'"},
        {"another version",
         make_elf(shape_with([](elf_shape& s) { s.has_mark_section = true, s.mark = "onefile-launcher-stub/2"; })),
         "a onefile launcher of another version (its mark is 'onefile-launcher-stub/2', this onefile-pack writes "
         "for 'onefile-launcher-stub/1')"},
        {"the mark outside the file", mark_outside, "its section .onefile.stub lies outside the file"},
        {"an earlier package", with_package(make_linux_stub()),
         "is an earlier package (it carries packed files after the launcher), not a bare launcher: pass the "
         "launcher-linux"},
        {"a 32-bit launcher",
         make_elf(shape_with([](elf_shape& s) { s.elf_class = 1, s.machine = 3, s.type = 2; })),
         "is a 32-bit (x86) Linux program, not a onefile Linux launcher: pass the launcher-linux"},
    };
    scratch_folder folder;
    for (const auto& c : cases) {
        fs::path path = folder / "stub";
        write_file(path, c.file);
        expect_refusal(stub_refusal(path), c.refusal);
    }
    if (fs::exists(ONEFILE_STUB)) {
        expect_refusal(stub_refusal(ONEFILE_STUB), "is a 64-bit (x64) Windows program, not a onefile Linux launcher");
    }
}

TEST(LinuxStub, AnEarlierLinuxPackageIsKnownAsAPackage)
{
    scratch_folder folder;
    write_file(folder / "stub", make_linux_stub());
    write_file(folder / "package", with_package(make_linux_stub()));
    bytes cut = with_package(make_linux_stub());
    cut.pop_back();  // the trailer's count no longer ends the file
    write_file(folder / "cut", cut);
    EXPECT_FALSE(is_onefile_package(folder / "stub"));
    EXPECT_TRUE(is_onefile_package(folder / "package"));
    EXPECT_FALSE(is_onefile_package(folder / "cut"));
}

} // namespace
