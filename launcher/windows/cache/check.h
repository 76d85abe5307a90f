// Whether a cache folder still holds every file of the package with the
// size it was packed with. Content is not read: one directory listing per
// folder of the package gives every name and size in it.
#pragma once

bool cache_folder_is_complete(const wchar_t* folder);
