// Finds the default launcher stubs relative to the running packer, so that
// an installed tree keeps working wherever it is moved.
#include "pack/front/stub_places.h"

#include "pack/support/errors.h"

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

std::vector<stub_place> stub_places_of(const char* name, const char* build_folder)
{
    std::vector<stub_place> places;
    fs::path own = own_directory();
    // Without its own location (no /proc, say) there is nothing to look
    // beside; a relative guess would depend on the current directory.
    if (own.is_absolute()) {
        places.push_back({own / name, "beside onefile-pack"});
        places.push_back({own.parent_path() / "share" / "onefile" / name, "installed with onefile-pack"});
    }
    if (build_folder != nullptr) {
        places.push_back({fs::u8path(build_folder) / name, "the build tree onefile-pack comes from"});
    }
    return places;
}

std::string looked_at(const std::vector<stub_place>& places)
{
    std::string looked;
    for (const stub_place& place : places) {
        looked += (looked.empty() ? "" : ", ") + quoted(place.path);
    }
    return looked;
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

} // namespace onefile
