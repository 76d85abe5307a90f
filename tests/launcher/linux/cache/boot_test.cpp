// Which boot this is (cache/boot.cpp): the kernel's boot UUID as an
// identity, and which identities name the same boot.
#include "tests/launcher/linux/cache/cache_fixture.h"

#include <cstring>

namespace cache_test {

TEST(LinuxCacheBoot, TheBootUuidNamesTheBoot)
{
    uint64_t one = boot_identity_from_text(boot_one, sizeof boot_one - 1);
    uint64_t two = boot_identity_from_text(boot_two, sizeof boot_two - 1);
    EXPECT_NE(one, 0u);
    EXPECT_NE(one, two);
    EXPECT_EQ(boot_identity_from_text("6F1B3C3E-1D2A-4C7E-9A55-2B8F0E6D1C11", 36), one);
    EXPECT_TRUE(is_same_boot(one, one));
    EXPECT_FALSE(is_same_boot(0, 0));
    for (const char* bad : {"", "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c1", "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1c111",
                            "6f1b3c3e-1d2a-4c7e-9a55-2b8f0e6d1cxx"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(boot_identity_from_text(bad, (long)strlen(bad)), 0u);
    }
}

} // namespace cache_test
