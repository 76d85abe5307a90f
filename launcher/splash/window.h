// The splash window: a borderless layered window centred in the primary
// monitor's work area, and the feedback file the child deletes to end it.
#pragma once

#include <windows.h>

void start_splash_screen();
HWND show_splash_window(HBITMAP bitmap);
void check_splash_feedback();
