// The package's symbolic links (section 35, format/linux_links.h), made in
// the folder the files went into once every file is written, so that no
// file is ever written through one. The section was judged whole when the
// package was opened (package/package.h).
#pragma once

// Makes every link, its name and target in UTF-8 with '/' between folders.
void make_package_links();
