// The splash window: a borderless layered window centred in the primary
// monitor's work area, and the feedback file the child deletes to end it.
// Packed with --splash-until window, the program's first visible window
// ends it too. When the window cannot be made there is no splash at all.
#pragma once

#include <windows.h>

void start_splash_screen();
// The window showing bitmap, or NULL when it cannot be made.
HWND show_splash_window(HBITMAP bitmap);
// Main thread, while the child runs: ends the splash when its time has come.
void check_splash_feedback();
// Takes the splash down now (a fatal error's box is about to show); from a
// thread other than the one that made it, the window stays.
void close_splash_screen();
