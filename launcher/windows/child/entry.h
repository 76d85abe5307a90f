// The program entry of a package packed with --arg, --env or --cwd
// (resource 32, format/entry_settings.h): the fixed arguments that go
// before the caller's, the variables the program gets and its working
// folder, each with {APP_DIR} and {EXE_DIR} replaced. A package without
// resource 32 changes none of the three.
#pragma once

#include <wchar.h>

// Reads resource 32 once, before any of the calls below; a damaged one is a
// fatal error.
void load_program_entry();

// Calls append with each fixed argument, expanded, in order.
void append_fixed_arguments(void (*append)(const wchar_t* argument));

// The program's environment block (CREATE_UNICODE_ENVIRONMENT): the
// launcher's own with the package's variables put in, or NULL when the
// package sets none (the program then inherits the launcher's as it is).
wchar_t* program_environment();

// The program's working folder, or NULL for the caller's.
const wchar_t* program_working_folder();

// The program cannot be started as the package asks: it never runs, so the
// run ends here the ordinary way, its folder removed as after a program
// (unless an event's clean-up has the run already), then the line.
[[noreturn]] void fatal_entry_error(const char* message);
