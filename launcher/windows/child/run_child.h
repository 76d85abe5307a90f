// Starting the first unpacked file as the child and waiting for it.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include <windows.h>

// Creation flags added to the child's start: none for the console launcher;
// the windowed one adds CREATE_NO_WINDOW when it has no console to share.
extern DWORD child_creation_flags;

// What runs once the child is running, or nothing: the windowed launcher
// lets go of the console it attached to (windowed/).
extern void (*after_child_started)();

void set_child_environment_variable(const char* name, const wchar_t* value);
uint32_t run_child();
