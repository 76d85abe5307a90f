// ELF files told apart: which one a Linux package can run, and what every
// other one is called in a refusal.
#include "elf/elf_files.h"
#include "format/linux_package.h"
#include "format/little_endian.h"
#include "format/resource_ids.h"
#include "pack/elf/elf_image.h"
#include "pack/elf/linux_program.h"
#include "pack/front/program_kind.h"
#include "pack/pe/program_kind.h"
#include "pack/support/errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;
using namespace onefile;
using namespace test_support;
using bytes = std::vector<unsigned char>;

namespace {

TEST(LinuxProgram, NamesEveryKindOfFile)
{
    // An e_phoff of 1 GiB points far past this small file, so its program headers lie outside it.
    bytes damaged_program_headers = make_elf({});
    put_u64(&damaged_program_headers[32], 1u << 30);
    const struct {
        const char* what;
        bytes file;
        const char* kind;  // nullptr: a Linux package runs it
        // The cases set type, interpreter and entry, which together decide the kind. ET_DYN with
        // no interpreter but an entry is a static position-independent program. With entry 0 it is
        // a shared library. arch only matters for cases that run.
        linux_arch arch = linux_arch::x86_64;  // the package's, when it runs an ELF program
    } cases[] = {
        {"a dynamically linked position-independent program", make_elf({}), nullptr},
        {"a static executable", make_elf(shape_with([](elf_shape& s) { s.type = 2, s.interpreter = false; })), nullptr},
        {"a static position-independent program", make_elf(shape_with([](elf_shape& s) { s.interpreter = false; })),
         nullptr},
        {"a shared library", make_elf(shape_with([](elf_shape& s) { s.interpreter = false, s.entry = 0; })),
         "an x86-64 Linux shared library, not a program"},
        {"a 32-bit program", make_elf(shape_with([](elf_shape& s) { s.elf_class = 1, s.machine = 3, s.type = 2; })),
         "a 32-bit (x86) Linux program"},
        {"an ARM64 program", make_elf(shape_with([](elf_shape& s) { s.machine = 183; })), nullptr, linux_arch::arm64},
        {"a static ARM64 executable",
         make_elf(shape_with([](elf_shape& s) { s.machine = 183, s.type = 2, s.interpreter = false; })), nullptr,
         linux_arch::arm64},
        {"a 32-bit ARM64 (ILP32) program", make_elf(shape_with([](elf_shape& s) { s.elf_class = 1, s.machine = 183, s.type = 2; })),
         "a 32-bit ARM64 (ILP32) Linux program"},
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
        {"a shell script", bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, nullptr},
        {"a script naming no interpreter", bytes{'#', '!', ' ', '\n', 'x'},
         "a script whose first line names no interpreter (or is longer than 256 bytes)"},
        {"a script's first line past what Linux reads", [] {
             // "#!/" then 300 bytes before the newline: a first line longer than the 256 bytes the
             // refusal names.
             bytes file{'#', '!', '/'};
             file.insert(file.end(), 300, 'x');
             file.push_back('\n');
             return file;
         }(),
         "a script whose first line names no interpreter (or is longer than 256 bytes)"},
        {"a text file", bytes{'e', 'c', 'h', 'o', '\n'}, "a text file"},
    };
    scratch_folder folder;
    for (const auto& c : cases) {
        fs::path path = folder / "file";
        write_file(path, c.file);
        // not_a_linux_program looks at the file on disk, so each case is rewritten to the same
        // path first.
        std::optional<std::string> what = not_a_linux_program(path);
        bool elf = has_elf_magic(c.file.data(), c.file.size());
        // The name elf_file_kind gives a runnable ELF program, and also what the Windows check
        // calls it.
        const char* runnable = c.arch == linux_arch::arm64 ? "an ARM64 Linux program" : "an x86-64 Linux program";
        if (c.kind == nullptr) {
            // gtest streams the message only on failure, and then what holds a value, so *what is
            // only read when it exists.
            EXPECT_FALSE(what) << c.what << ": " << *what;
            if (elf) {
                EXPECT_EQ(elf_file_kind(path), runnable) << c.what;
                EXPECT_EQ(linux_program_arch(path), c.arch) << c.what;
            }
        } else {
            ASSERT_TRUE(what) << c.what;
            EXPECT_EQ(*what, c.kind) << c.what;
        }
        // A script has no architecture of its own (--arch gives it one).
        if (c.kind != nullptr || !elf) {
            // Every refused file, ELF or not, and every runnable script gets no architecture.
            EXPECT_EQ(linux_program_arch(path), std::nullopt) << c.what;
        }
        // A Windows package refuses every ELF file, naming it the same way.
        if (elf) {
            // not_a_runnable_program is the Windows package's check. For a refused kind it must
            // give the same text as above; for a runnable ELF it gives the runnable name.
            std::optional<std::string> as_windows = not_a_runnable_program(path);
            ASSERT_TRUE(as_windows) << c.what;
            EXPECT_EQ(*as_windows, c.kind ? c.kind : runnable) << c.what;
        }
    }
}

// make_linux_stub is ET_EXEC (type 2) with a PT_LOAD header, and its sections are only the null
// one, the mark and the name table. So ".text" is absent and has_interpreter is false.
TEST(LinuxProgram, ReadsSectionsByName)
{
    scratch_folder folder;
    write_file(folder / "stub", make_linux_stub());
    input_file file(folder / "stub");
    elf_image image = read_elf_image(file);
    const elf_section* mark = image.find_section(linux_stub_mark_section);
    ASSERT_NE(mark, nullptr);
    bytes text(mark->size);
    // Reads the mark's bytes through the same input_file, at the offset and size the section
    // header gives.
    file.read_at(mark->offset, text.data(), text.size());
    EXPECT_EQ(std::string(text.begin(), text.end()), linux_stub_mark);
    EXPECT_NE(image.find_section(".shstrtab"), nullptr);
    EXPECT_EQ(image.find_section(".text"), nullptr);
    EXPECT_EQ(image.identity.type, elf_type_executable);
    EXPECT_FALSE(image.has_interpreter);
}

} // namespace
