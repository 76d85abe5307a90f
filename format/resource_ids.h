// The resources a package carries besides the launcher's own, all of type
// RT_RCDATA (10, ONEFILE_RT_RCDATA), and the stub mark's text. Read by the launcher's resource
// script (launcher/launcher.rc), so everything here is a plain macro; C++
// code uses the constants below them.
//
//   27  attached data: the packed files (attached_data.h, record_stream.h)
//   28  splash picture, a PNG (optional)
//   29  cache settings of a package packed with --cache (cache_settings.h)
//   30  stub mark: "onefile-launcher-stub/1"; the packer takes as a stub only
//       an executable that carries it, and a package keeps it. The number
//       after the slash changes only if the packer and the launcher stop
//       understanding each other's resources.
//   31  no sweep: present (one byte, 0) only in packages packed --no-sweep
//   32  program entry: fixed arguments, variables and working folder of a
//       package packed with --arg, --env or --cwd (entry_settings.h)
//   33  splash settings: when the splash goes (--splash-until)
//       (splash_settings.h)
//   34  file modes: never a Windows resource; the section of a Linux
//       package that says which files are executable (linux_package.h)
//   35  symbolic links: never a Windows resource; a Linux package's links
//       (linux_links.h)
//   36  frame index: where the attached data's frames lie, so that they
//       can be decoded side by side (frame_index.h); a resource on
//       Windows, a section on Linux
//   37  unpack progress: what a start shows while it unpacks
//       (--unpack-progress; unpack_progress.h), one byte, present only
//       when not the default; a resource on Windows, a section on Linux
#pragma once

#define ONEFILE_RT_RCDATA 10
#define ONEFILE_ATTACHED_DATA_RESOURCE 27
#define ONEFILE_SPLASH_RESOURCE 28
#define ONEFILE_CACHE_SETTINGS_RESOURCE 29
#define ONEFILE_STUB_MARK_RESOURCE 30
#define ONEFILE_NO_SWEEP_RESOURCE 31
#define ONEFILE_ENTRY_SETTINGS_RESOURCE 32
#define ONEFILE_SPLASH_SETTINGS_RESOURCE 33
#define ONEFILE_FRAME_INDEX_RESOURCE 36
#define ONEFILE_UNPACK_PROGRESS_RESOURCE 37

// One literal each: a resource compiler need not join adjacent strings.
#define ONEFILE_STUB_MARK_PREFIX "onefile-launcher-stub/"
#define ONEFILE_STUB_MARK "onefile-launcher-stub/1"
// A Linux stub's mark (its section ".onefile.stub", linux_package.h): 2
// since the package sits in a section of its own, which a stub marked 1
// (it read the package from the file's end) cannot find.
#define ONEFILE_LINUX_STUB_MARK "onefile-launcher-stub/2"

#ifndef RC_INVOKED
#include <stdint.h>

namespace onefile {

enum : uint16_t {
    attached_data_resource_id = ONEFILE_ATTACHED_DATA_RESOURCE,
    splash_resource_id = ONEFILE_SPLASH_RESOURCE,
    cache_settings_resource_id = ONEFILE_CACHE_SETTINGS_RESOURCE,
    stub_mark_resource_id = ONEFILE_STUB_MARK_RESOURCE,
    no_sweep_resource_id = ONEFILE_NO_SWEEP_RESOURCE,
    entry_settings_resource_id = ONEFILE_ENTRY_SETTINGS_RESOURCE,
    splash_settings_resource_id = ONEFILE_SPLASH_SETTINGS_RESOURCE,
    unpack_progress_resource_id = ONEFILE_UNPACK_PROGRESS_RESOURCE,
};

// The stub mark's bytes, without a terminating 0 in the resource.
inline constexpr char stub_mark[] = ONEFILE_STUB_MARK;
inline constexpr char stub_mark_prefix[] = ONEFILE_STUB_MARK_PREFIX;
inline constexpr char linux_stub_mark[] = ONEFILE_LINUX_STUB_MARK;

constexpr bool stub_mark_has_prefix()
{
    for (unsigned i = 0; stub_mark_prefix[i] != 0; i++) {
        if (stub_mark[i] != stub_mark_prefix[i]) {
            return false;
        }
    }
    return true;
}
static_assert(stub_mark_has_prefix(), "the stub mark starts with its prefix");

} // namespace onefile
#endif
