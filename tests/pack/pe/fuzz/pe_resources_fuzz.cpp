// libFuzzer target: the packer's PE headers and resource directory, as it
// reads them from any program a user packs. Whatever the bytes, reading
// ends in a result or a pack_error (never another exception, never memory
// out of proportion to the input); every resource read lies inside the
// file; and the types one caller asks for read the same, in the same
// order, as they do in a reading of every type.
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/support/errors.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/format/fuzz/fuzz_check.h"

using namespace onefile;

namespace {

// The input as a file the reader opens by name: an in-memory file,
// rewritten for each input.
const std::string& input_path(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("pe_resources_input", 0);
    static std::string path = "/proc/self/fd/" + std::to_string(fd);
    CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
    CHECK(size == 0 || pwrite(fd, data, size, 0) == (ssize_t)size);
    return path;
}

bool is_one_of(const resource& item, const std::vector<uint16_t>& types)
{
    return !item.type.is_named() && std::count(types.begin(), types.end(), item.type.id) > 0;
}

bool same(const resource& a, const resource& b)
{
    return a.type == b.type && a.name == b.name && a.language == b.language && a.code_page == b.code_page &&
           a.data.offset == b.data.offset && a.data.size == b.data.size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = input_path(data, size);
    const std::vector<uint16_t> face = {rt_icon, rt_group_icon, rt_version};
    try {
        input_file file(path);
        pe_image image = read_pe_image(file);
        bool whole = true;
        resource_set all;
        try {
            all = read_resources(file, image);
        } catch (const pack_error&) {
            whole = false;
        }
        resource_set some;
        try {
            some = read_resources(file, image, face);
        } catch (const pack_error&) {
            CHECK(!whole);  // what the whole reading took, a part of it takes too
            return 0;
        }
        CHECK(some.items.size() <= 65536 && all.items.size() <= 65536);
        for (const resource& item : some.items) {
            CHECK(is_one_of(item, face));
            CHECK(item.data.in_file && item.data.offset + item.data.size <= size);
        }
        if (whole) {
            size_t next = 0;
            for (const resource& item : all.items) {
                CHECK(item.data.in_file && item.data.offset + item.data.size <= size);
                if (is_one_of(item, face)) {
                    CHECK(next < some.items.size() && same(item, some.items[next]));
                    next++;
                }
            }
            CHECK(next == some.items.size());
        }
    } catch (const pack_error&) {
    }
    return 0;
}
