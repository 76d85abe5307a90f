// What kind of program a file is, across formats: a real Linux program is
// taken for a Linux package, and a Windows one named as such.
#include "pack/front/program_kind.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace onefile;

namespace {

TEST(LinuxProgram, TakesRealProgramsAndRefusesWindowsOnes)
{
    // This test's own executable is a Linux program of this machine.
    EXPECT_EQ(not_a_linux_program("/proc/self/exe"), std::nullopt);
    if (fs::exists(ONEFILE_STUB)) {
        EXPECT_EQ(not_a_linux_program(ONEFILE_STUB), "a 64-bit (x64) Windows program");
    }
}

} // namespace
