// Finds the default launcher stub relative to the running packer, so that
// an installed tree keeps working wherever it is moved.
#include "pack/stub_location.h"

#include "pack/errors.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace onefile {

namespace {

fs::path own_directory()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length)).parent_path();
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

} // namespace

const char* stub_file_name(bool windowed)
{
    return windowed ? "launcher-windowed.exe" : "launcher.exe";
}

std::vector<stub_place> stub_places(bool windowed)
{
    std::vector<stub_place> places;
    fs::path own = own_directory();
    const char* name = stub_file_name(windowed);
    // Without its own location (no /proc, say) there is nothing to look
    // beside; a relative guess would depend on the current directory.
    if (own.is_absolute()) {
        places.push_back({own / name, "beside onefile-pack"});
        places.push_back({own.parent_path() / "share" / "onefile" / name, "installed with onefile-pack"});
    }
#ifdef ONEFILE_DEFAULT_STUB_FOLDER
    places.push_back({fs::u8path(ONEFILE_DEFAULT_STUB_FOLDER) / name, "the build tree onefile-pack comes from"});
#endif
    return places;
}

const stub_place* find_default_stub(const std::vector<stub_place>& places)
{
    for (const stub_place& place : places) {
        std::error_code error;
        if (fs::is_regular_file(place.path, error)) {
            return &place;
        }
    }
    return nullptr;
}

fs::path default_stub(bool windowed)
{
    std::vector<stub_place> places = stub_places(windowed);
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    std::string looked;
    for (const stub_place& place : places) {
        looked += (looked.empty() ? "" : ", ") + quoted(place.path);
    }
    throw pack_error(std::string("no ") + (windowed ? "windowed " : "") + "launcher stub found (looked for " + looked +
                     "): pass --stub " + stub_file_name(windowed));
}

} // namespace onefile
