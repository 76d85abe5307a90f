// Names the Windows launcher stubs and where a build tree's packer finds
// them.
#include "pack/targets/windows/windows_stubs.h"

#include "pack/support/errors.h"

#include <string>

namespace fs = std::filesystem;

namespace onefile {

const char* stub_file_name(bool windowed)
{
    return windowed ? "launcher-windowed.exe" : "launcher.exe";
}

// The build folder is looked at only when ONEFILE_DEFAULT_STUB_FOLDER is defined at compile time;
// otherwise null is passed.
std::vector<stub_place> stub_places(bool windowed)
{
#ifdef ONEFILE_DEFAULT_STUB_FOLDER
    return stub_places_of(stub_file_name(windowed), ONEFILE_DEFAULT_STUB_FOLDER);
#else
    return stub_places_of(stub_file_name(windowed), nullptr);
#endif
}

// The first place find_default_stub accepts wins. On failure, the message lists every place and
// suggests --stub with the expected file name.
fs::path default_stub(bool windowed)
{
    std::vector<stub_place> places = stub_places(windowed);
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    throw pack_error(std::string("no ") + (windowed ? "windowed " : "") + "launcher stub found (looked for " +
                     looked_at(places) + "): pass --stub " + stub_file_name(windowed));
}

std::vector<default_stub_kind> windows_default_stubs()
{
    // The console stub first, then the windowed one, each with its own places.
    return {{"Default stub", stub_file_name(false), stub_places(false)},
            {"Windowed stub (--windowed)", stub_file_name(true), stub_places(true)}};
}

} // namespace onefile
