// Whom the cache trusts with the folders it runs from and deletes.
//
// A cache folder outlives the start that made it, at a name anyone can work
// out. Whoever may add or rename entries in a folder on the way to it could
// put a folder or a link of theirs there, so every folder from the
// template's start down to the product folder must be one that only the
// user or root can change: owned by one of them, a real directory (no link
// at its name), and writable by neither group nor others. One exception:
// a sticky folder of root's (/tmp) may be passed through when the next
// folder is the user's own, since in a sticky folder only an entry's owner
// (and root) may rename or remove it. Each folder is opened relative to
// the one above it with O_NOFOLLOW and judged by fstat on that descriptor,
// never by a path resolved again later (base/folder_walk).
#pragma once

#include "launcher/linux/cache/place.h"

#include <sys/stat.h>

// A directory that only the user or root can change (the rule above,
// without the sticky exception).
bool is_trusted_folder(const struct stat& status);

// A directory owned by the user, open to nobody else (mode 0700): what a
// published or staging folder must be.
bool is_private_folder(const struct stat& status);

// Opens the root (following any link at its name, the user's own choice,
// and making it, 0700, when it alone is missing), then each folder of
// place.below relative to its parent, making the missing ones 0700, and
// judges each. The product folder's descriptor (close-on-exec) in
// *product_fd; false, nothing open, when any folder fails.
bool open_trusted_product(const cache_place& place, int* product_fd);
