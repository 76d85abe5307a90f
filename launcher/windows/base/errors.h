// The launcher's fatal endings: one line of text, then exit status 2, or an
// abort. None of them runs the clean-up of the target directory.
#pragma once

#include "format/record_names.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

[[noreturn]] void fatal_error(const char* message);
[[noreturn]] void fatal_system_error(const char* message, uint32_t code);
[[noreturn]] void fatal_open_error(const wchar_t* path);
// The program could not be created: with code ERROR_ELEVATION_REQUIRED its
// manifest asks for rights the package was not started with (a package
// packed with another manifest, or started from a start that cannot
// elevate), which the line says with what to do; any other code as
// fatal_system_error says it.
[[noreturn]] void fatal_child_start_error(uint32_t code);
[[noreturn]] void fatal_existing_directory_error(const wchar_t* path);
[[noreturn]] void fatal_template_error(const wchar_t* path_template);

// The program's working folder (--cwd), as expanded, is no folder.
[[noreturn]] void fatal_working_folder_error(const wchar_t* folder);
// The program could not be started in its working folder: the line names
// the folder and the system's reason for code.
[[noreturn]] void fatal_working_folder_launch_error(const wchar_t* folder, uint32_t code);

// A folder waiter's start (folder_waiter/) whose folder is no per-run
// folder. Its line goes to standard error alone, whatever fatal_line_elsewhere
// says: only whoever started it with forged handles can read it, and no
// message box is shown for it, not even by the windowed launcher.
[[noreturn]] void fatal_foreign_folder_error(const wchar_t* path);

// What runs before any fatal line is written, or nothing: the launcher lets
// go of the disk step the error happened in (run_end/disk_step.h), so
// that no lock is held while the line waits in a message box.
extern void (*before_fatal_line)();

// Where a fatal line goes when its stream cannot be written. Left empty,
// every line goes to its stream as it is (the console launcher). The
// windowed launcher, which may have no standard streams at all, sets it:
// given the stream and the line's format and arguments, it returns true
// when it has shown the line some other way, false to let the stream have
// it.
extern bool (*fatal_line_elsewhere)(FILE* stream, const char* format, va_list arguments);

// A fatal ending met on a thread of the unpacking pool: kept, so that the
// main thread ends the start with it, exactly as the routine would have,
// once every worker has stopped. Only the routines a worker can meet
// (fatal_error, fatal_system_error, fatal_open_error) are kept this way.
enum fatal_ending_kind { fatal_plain, fatal_system, fatal_open };
struct fatal_ending {
    fatal_ending_kind kind;
    const char* message;  // a literal, valid for the process's life
    uint32_t code;
    wchar_t path[onefile::unpacked_path_capacity];
};

// For the calling thread only: its fatal endings are handed to failed
// (after before_fatal_line, since from then on a failure is being
// reported), which must end the thread and never return.
void set_worker_failure(void (*failed)(const fatal_ending& ending));

// Ends the start with a kept ending, as its routine does.
[[noreturn]] void end_with_fatal_ending(const fatal_ending& ending);
