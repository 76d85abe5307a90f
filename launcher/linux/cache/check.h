// Whether a cache folder still holds every packed file with the size it
// was packed with: one fstatat per file, no content read. At every start.
// Files the program added are allowed.
#pragma once

bool cache_folder_is_complete(int folder_fd);
