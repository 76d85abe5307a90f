// The two windows the progress display's thread makes, draws and destroys
// (unpack_progress.h): a thin bar laid along the splash picture's bottom
// edge, and a small window for a windowed package without a splash. Both
// are shown without activation and never take the focus, so the program
// started after them gets it as it would have without them. Each repaints
// from the counts in the process-wide record whenever it is invalidated.
#pragma once

#include <windows.h>

// The bar over the bottom edge of splash (made by another thread, only
// measured here), or NULL when it cannot be made.
HWND show_splash_bar(HWND splash);
// The small window, centred on the primary monitor's work area and titled
// with the package's name, or NULL when it cannot be made.
HWND show_progress_window();
