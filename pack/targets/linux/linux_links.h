// A Linux package's symbolic links: their names checked against the files
// and each other, and section 35 written (format/linux_links.h).
#pragma once

#include "pack/package/attached_data.h"
#include "pack/package/input_files.h"

#include <vector>

namespace onefile {

// Refuses (pack_error naming the link) a link name or target the launcher
// would refuse, a name packed twice (as a file or a link), a name that
// another file or link needs as a folder, and, with `cache`, the name of
// the cache's completion record.
void check_linux_links(const std::vector<package_entry>& entries, const std::vector<package_link>& links, bool cache);

// Section 35 for `links` (at least one), in their order.
std::vector<unsigned char> build_links_section(const std::vector<package_link>& links);

} // namespace onefile
