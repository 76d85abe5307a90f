// The path of the launcher's own executable (the package), read once: the
// child gets it in its environment, the program entry takes its folder for
// {EXE_DIR}, the folder waiter starts it again and the windowed launcher's
// error box takes its name as the title.
#pragma once

#include <wchar.h>

const wchar_t* own_executable_path();
