// Version options become the four 16-bit numbers of VS_FIXEDFILEINFO.
#include "pack/resources/version_resource.h"

#include <gtest/gtest.h>

using namespace onefile;

// Missing parts read as 0 and leading zeros are dropped. An empty part, a sign, a letter, trailing
// text, a fifth part, or a part above 65535 (including one far past any integer width) all give no
// number.
TEST(VersionNumber, TakesOneToFourPartsOf16Bits)
{
    const struct {
        const char* text;
        std::optional<version_number> number;
    } cases[] = {
        {"1", version_number{1, 0, 0, 0}},
        {"1.2", version_number{1, 2, 0, 0}},
        {"10.0.19041.1", version_number{10, 0, 19041, 1}},
        {"65535.0.0.65535", version_number{65535, 0, 0, 65535}},
        {"007.1", version_number{7, 1, 0, 0}},
        {"", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"65536", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {"v1.2", std::nullopt},
        {"1.-2", std::nullopt},
        {"1.2 beta", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version_number(c.text), c.number) << c.text;
    }
}
