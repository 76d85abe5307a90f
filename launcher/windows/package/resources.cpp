// Finds, loads and measures one of the package's resources in the
// launcher's own module.
#include "launcher/windows/package/resources.h"

#include "format/resource_ids.h"

bool find_package_resource(int id, package_resource* resource)
{
    resource->bytes = NULL;
    resource->size = 0;
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(ONEFILE_RT_RCDATA));
    if (found == NULL) {
        return false;
    }
    resource->size = SizeofResource(NULL, found);
    HGLOBAL loaded = LoadResource(NULL, found);
    if (loaded != NULL) {
        resource->bytes = (const unsigned char*)LockResource(loaded);
    }
    return true;
}
