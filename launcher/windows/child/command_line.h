// The child's command line: the launcher's own arguments, quoted so that the
// child splits them back as they were (an empty argument included, as ""),
// with the launcher's path as argument 0 and the package's fixed arguments
// (entry.h) before the caller's.
#pragma once

#include <wchar.h>

wchar_t* build_child_command_line();
