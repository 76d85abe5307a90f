// Starting the first unpacked file as the child and waiting for it.
#pragma once

#include <stdint.h>
#include <wchar.h>

void set_child_environment_variable(const char* name, const wchar_t* value);
const wchar_t* own_executable_path();
uint32_t run_child();
