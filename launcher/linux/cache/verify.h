// Reading a cache folder's files back: each packed file's content against
// the XXH64 the packer stored for it (section 29, version 2). As costly as
// reading the whole application once, so only on the first start in
// another boot (boot.h).
#pragma once

// True when every packed file has its packed content (always, for a
// version 1 section, which has no hashes). False at the first file that
// differs or cannot be read. The sizes were checked just before.
bool cache_folder_contents_match(int folder_fd);
