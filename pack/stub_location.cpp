// Finds the default launcher stub relative to the running packer, so that
// an installed tree keeps working wherever it is moved.
#include "pack/stub_location.h"

#include "pack/elf/linux_stub.h"
#include "pack/support/errors.h"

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

namespace {

// Beside the packer, in the installed tree, then in `build_folder` when
// the packer was configured with one.
std::vector<stub_place> places_of(const char* name, const char* build_folder)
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

} // namespace

std::vector<stub_place> stub_places(bool windowed)
{
#ifdef ONEFILE_DEFAULT_STUB_FOLDER
    return places_of(stub_file_name(windowed), ONEFILE_DEFAULT_STUB_FOLDER);
#else
    return places_of(stub_file_name(windowed), nullptr);
#endif
}

std::vector<stub_place> linux_stub_places()
{
#ifdef ONEFILE_LINUX_STUB_FOLDER
    return places_of(linux_stub_file_name, ONEFILE_LINUX_STUB_FOLDER);
#else
    return places_of(linux_stub_file_name, nullptr);
#endif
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
    throw pack_error(std::string("no ") + (windowed ? "windowed " : "") + "launcher stub found (looked for " +
                     looked_at(places) + "): pass --stub " + stub_file_name(windowed));
}

fs::path default_linux_stub()
{
    std::vector<stub_place> places = linux_stub_places();
    if (const stub_place* found = find_default_stub(places)) {
        return found->path;
    }
    throw pack_error("no Linux launcher stub found (looked for " + looked_at(places) + "): pass --stub " +
                     linux_stub_file_name);
}

} // namespace onefile
