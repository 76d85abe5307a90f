// What the program is started with: its arguments, environment and
// working folder. Argument 0 is the program's path in the per-run folder;
// then the package's fixed arguments (section 32, format/entry_settings.h,
// UTF-16 made UTF-8, {APP_DIR} and {EXE_DIR} replaced, as the Windows
// launcher's launcher/windows/child/entry.cpp does); then the launcher's
// own arguments, byte for byte, empty ones kept. The environment is the
// caller's with VORLIX_ONEFILE_PARENT (the launcher's process id) and
// VORLIX_ONEFILE_BINARY (the package's absolute path) set, then section
// 32's variables (each replaces the caller's; an empty value removes it).
#pragma once

struct program_entry_record {
    char** arguments;
    char** environment;
    const char* folder;  // NULL: the caller's
};

// Builds the record; a damaged section 32 or texts that cannot be made
// end the run with the folder removed, then a fatal line.
void build_program_entry(int argc, char** argv, program_entry_record* entry);
