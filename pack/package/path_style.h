// How the system a package runs on writes paths, as far as the packer must
// know it: on Windows '\' and '/' both separate folders and a path is
// absolute from a drive or a share; on Linux (posix) only '/' separates (a
// '\' in a file's name could not be carried, as the launcher reads every
// '\' as a separator) and a path from the root is absolute.
#pragma once

namespace onefile {

enum class path_style { windows, posix };

} // namespace onefile
