// Decodes the splash PNG of resource 28 into a top-down 32-bit DIB section
// with premultiplied alpha, or gives NULL when there is no usable picture.
#pragma once

#include <windows.h>

HBITMAP load_splash_image();
