// Reading a cache folder's files back: each packed file's content against
// the XXH64 the packer stored for it in resource 29 (version 2). As costly
// as reading the whole application once, so done only on the first start
// after the machine restarted (boot.h).
#pragma once

// True when every packed file in folder has the content it was packed
// with. False at the first file that differs, is missing or cannot be read.
bool cache_folder_contents_match(const wchar_t* folder);
