// Reads, checks and lays out the extra resources a packing run asks for.
#include "pack/targets/windows/package_resources.h"

#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/package/entry_settings.h"
#include "pack/targets/windows/program_face.h"
#include "pack/resources/icon_resources.h"
#include "pack/resources/splash_png.h"
#include "pack/resources/version_resource.h"

namespace onefile {

namespace {

// Far beyond any sensible picture or icon, small enough to hold in memory.
const uint64_t splash_size_limit = 256u << 20;
const uint64_t icon_size_limit = 64u << 20;

resource rcdata(uint16_t id, std::vector<unsigned char> bytes)
{
    resource item;
    item.type = rt_rcdata;
    item.name = id;
    item.language = resource_key(0);
    item.data = resource_bytes::of(std::move(bytes));
    return item;
}

} // namespace

std::vector<std::string> add_requested_resources(const pack_request& request, pack_job& job)
{
    std::vector<std::string> warnings;
    if (request.no_sweep) {
        job.resources.push_back(rcdata(no_sweep_resource_id, {0}));
    }
    if (request.unpack_display != unpack_progress_auto) {
        std::vector<unsigned char> setting(unpack_progress_size);
        make_unpack_progress(setting.data(), request.unpack_display);
        job.resources.push_back(rcdata(unpack_progress_resource_id, std::move(setting)));
    }
    if (!request.entry.empty()) {
        job.resources.push_back(
            rcdata(entry_settings_resource_id, build_entry_settings(request.entry, path_style::windows)));
    }
    if (request.splash) {
        std::vector<unsigned char> png = read_whole_file(*request.splash, splash_size_limit);
        check_splash_png(png, *request.splash);
        job.resources.push_back(rcdata(splash_resource_id, std::move(png)));
    }
    if (request.splash_end != splash_until_feedback) {
        if (!request.splash) {
            throw pack_error("--splash-until has no splash to take down: pass --splash FILE.png");
        }
        std::vector<unsigned char> settings(splash_settings_size);
        make_splash_settings(settings.data(), request.splash_end);
        job.resources.push_back(rcdata(splash_settings_resource_id, std::move(settings)));
    }
    if (request.icon) {
        std::vector<resource> icons =
            icon_resources_from_ico(read_whole_file(*request.icon, icon_size_limit), *request.icon, version_language);
        job.resources.insert(job.resources.end(), icons.begin(), icons.end());
        // The stub's own icon images would otherwise stay beside the new
        // ones, under ids the new group does not name.
        job.replaced_types = {rt_icon, rt_group_icon};
    }
    // Without --icon or version options the package shows the program's
    // own: the stub's are dropped for them.
    program_face face = read_program_face(job.entries.front().source, !request.icon, !request.has_version);
    warnings = face.warnings;
    if (!face.icons.empty()) {
        job.resources.insert(job.resources.end(), face.icons.begin(), face.icons.end());
        job.replaced_types.push_back(rt_icon);
        job.replaced_types.push_back(rt_group_icon);
    }
    if (!face.version.empty()) {
        job.resources.insert(job.resources.end(), face.version.begin(), face.version.end());
        job.replaced_types.push_back(rt_version);
    }
    if (request.has_version) {
        resource version;
        version.type = rt_version;
        version.name = version_resource_id;
        version.language = resource_key(version_language);
        version.data = resource_bytes::of(build_version_resource(request.version));
        job.resources.push_back(std::move(version));
    }
    return warnings;
}

} // namespace onefile
