// The Linux stub: find the package appended to this executable, unpack it
// into a fresh private folder, run its first file with our arguments, wait,
// the folder goes once nothing of it runs; end as the program ended.
#include "launcher/linux/cached_start.h"
#include "launcher/linux/child/entry.h"
#include "launcher/linux/child/run_child.h"
#include "launcher/linux/child/signals.h"
#include "launcher/linux/package/extract.h"
#include "launcher/linux/package/package.h"
#include "launcher/linux/run_folder/folder_end.h"
#include "launcher/linux/base/errors.h"
#include "launcher/linux/base/state.h"
#include "launcher/linux/unpack_progress/progress_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

static cache_run cache;

static bool end_cache_run(bool)
{
    close_cache(&cache);
    return true;
}

// A start that fails before the program runs leaves nothing of its own:
// the per-run folder goes (a cache's folders are the cache's to judge).
static void remove_unfinished_folder()
{
    if (!launcher.in_cache) {
        end_run_folder(false);
    }
}

int main(int argc, char** argv)
{
    set_error_name(argc > 0 ? argv[0] : nullptr);
    set_fatal_cleanup(remove_unfinished_folder);
    set_before_fatal_line(end_progress_line);
    block_passed_signals();
    launcher.signal_fd = signal_descriptor();
    open_package();
    check_attached_header();
    // A --cache package runs from its cache folder when it can; an
    // interrupt while unpacking: what was unpacked goes, and the launcher
    // ends by the signal, as the program would have.
    cached_start_outcome cached = start_from_cache(&cache, interrupted);
    if (cached == cached_start_interrupted) {
        die_by_signal(first_interrupt());
    }
    if (cached == cached_start_not_used && !extract_files(interrupted)) {
        end_run_folder(true);
        die_by_signal(first_interrupt());
    }
    program_entry_record entry = {};
    build_program_entry(argc, argv, &entry);
    int status;
    if (cached == cached_start_ready) {
        status = run_child(entry, end_cache_run, &cache.hold_fd, 1);
    } else {
        status = run_child(entry, end_run_folder, &launcher.hold_fd, launcher.folder_made ? 1 : 0);
    }
    if (WIFSIGNALED(status)) {
        die_by_signal(WTERMSIG(status));
    }
    fflush(nullptr);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
