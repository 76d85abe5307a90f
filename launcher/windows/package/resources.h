// The package's resources: what the packer wrote into the launcher's own
// image as RT_RCDATA resources (ids in format/resource_ids.h) is found,
// loaded and measured here and nowhere else: the attached data, the cache
// and entry settings, the splash picture and its settings, the sweep's
// switch.
#pragma once

#include <windows.h>

// A resource's bytes as the loader mapped them (valid for the process's
// life), and their count.
struct package_resource {
    const unsigned char* bytes;
    DWORD size;
};

// False when this module has no resource id. True when it has one; then
// resource->bytes is NULL should the resource not load.
bool find_package_resource(int id, package_resource* resource);
