// Removing the per-run folder at the end of a run.
#include "launcher/linux/run_folder/folder_end.h"

#include "launcher/linux/base/state.h"
#include "launcher/linux/tree_walk/remove_tree.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

bool end_run_folder(bool may_wait)
{
    if (!launcher.folder_made) {
        return true;
    }
    if (launcher.hold_fd >= 0) {
        close(launcher.hold_fd);
        launcher.hold_fd = -1;
    }
    while (flock(launcher.folder_fd, LOCK_EX | (may_wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    remove_folder_tree(launcher.parent_fd, launcher.folder_name, launcher.folder_fd);
    launcher.folder_made = false;
    return true;
}
