// The stub mark: the packer takes as a Linux stub only an executable whose
// section ".onefile.stub" holds exactly these bytes (format/linux_package.h).
#include "format/resource_ids.h"

// The mark's bytes without the 0 a string literal ends with.
__attribute__((section(".onefile.stub"), used)) extern const char onefile_stub_mark[sizeof ONEFILE_LINUX_STUB_MARK - 1] =
    {
#define M(i) ONEFILE_LINUX_STUB_MARK[i]
        M(0),  M(1),  M(2),  M(3),  M(4),  M(5),  M(6),  M(7),  M(8),  M(9),  M(10), M(11),
        M(12), M(13), M(14), M(15), M(16), M(17), M(18), M(19), M(20), M(21), M(22),
#undef M
};
static_assert(sizeof ONEFILE_LINUX_STUB_MARK - 1 == 23, "the mark's bytes are listed one by one above");
