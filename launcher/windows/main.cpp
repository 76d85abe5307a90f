// The launcher: unpack the attached application into a fresh folder under
// the temporary directory, run its first file with our own arguments, wait,
// remove the folder and exit with the child's status.
#include "format/run_names.h"
#include "launcher/common/path_tokens.h"
#include "launcher/windows/package/extract.h"
#include "launcher/windows/package/reader.h"
#include "launcher/windows/cache/folder.h"
#include "launcher/windows/child/run_child.h"
#include "launcher/windows/base/errors.h"
#include "launcher/windows/folder_waiter/folder_waiter.h"
#include "launcher/windows/session_end/session_end.h"
#include "launcher/windows/splash/feedback_end.h"
#include "launcher/windows/splash/window.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/sweep/sweep.h"
#include "launcher/windows/run_end/disk_step.h"
#include "launcher/windows/run_end/events.h"
#include "launcher/windows/run_end/run_end.h"
#include "launcher/windows/system/templates.h"
#include "launcher/windows/unpack_progress/unpack_progress.h"
#ifdef ONEFILE_WINDOWED
#include "launcher/windows/windowed/windowed.h"
#endif

#include <windows.h>

#include <stdlib.h>

// The per-run folder, named so that the sweep of later starts knows it.
static const wchar_t target_directory_template[] = L"" ONEFILE_TEMP_TOKEN "\\" ONEFILE_RUN_FOLDER_TEMPLATE;

// A run an event ends goes by ExitProcess, which runs no atexit handler: the
// event's clean-up takes the feedback file itself.
static void first_step_of_an_event_end()
{
    stop_sweep();
    remove_own_feedback_file();
}

// A fatal line is never drawn over a progress line or beside a progress
// window: the display ends first, then the disk step lets go.
static void before_fatal_ending()
{
    end_unpack_progress();
    leave_disk_step_for_fatal_error();
}

int wmain(int, wchar_t**, wchar_t**)
{
    // The same executable, started again to remove the folder once the
    // program's last process has ended.
    if (is_folder_waiter_start()) {
        return run_folder_waiter();
    }
#ifdef ONEFILE_WINDOWED
    // Before anything can fail: where fatal lines go depends on it.
    set_up_windowed_launcher();
#endif
    if (!expand_path_template(launcher_state.target_directory, target_directory_template, path_capacity)) {
        fatal_template_error(target_directory_template);
    }
    // Every event's clean-up, whichever thread runs it, first stops the
    // sweep and removes the feedback file; a fatal error lets go of the
    // disk step it happens in.
    prepare_clean_up(first_step_of_an_event_end);
    before_fatal_line = before_fatal_ending;
    if (!SetConsoleCtrlHandler(console_control_handler, TRUE)) {
        fatal_error("Error, failed to register signal handler.");
    }
    // Packages packed with --cache may run from the folder an earlier start
    // unpacked; for all others this changes nothing. A disk step: a
    // staging folder it makes is the clean-up's from the moment it exists.
    begin_disk_step();
    cache_plan cache = plan_cache_folder();
    end_disk_step();
    start_session_end_watch();
    // Whatever ends the run from here (the program's end, a fatal line), a
    // feedback file the program left goes with it.
    atexit(remove_own_feedback_file);
    if (cache == cache_ready) {
        start_splash_screen();
    } else {
        open_attached_data();
        start_splash_screen();
        mark_extraction_started();
        start_unpack_progress();
        extract_files();
        end_unpack_progress();
        close_attached_data();
        publish_cache_folder();
    }
    uint32_t exit_status = run_child();
    // A program that ended before the sweep began still gets its turn, for
    // a bounded moment beside the clean-up.
    hurry_sweep();
    clean_up();
    finish_cache_folder();
    finish_sweep();
    return (int)final_exit_status(exit_status);
}
