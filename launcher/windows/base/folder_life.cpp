// The target folder's states and moves: see folder_life.h.
#include "launcher/windows/base/folder_life.h"

#include "launcher/windows/base/state.h"

bool is_legal_folder_move(folder_life from, folder_life to)
{
    // Each case lists the targets drawn in folder_life.h; the last three states are final and
    // allow no move.
    switch (from) {
    case folder_none:
        return to == folder_run_pending || to == folder_staging || to == folder_staging_only ||
               to == folder_published;
    case folder_run_pending:
        return to == folder_run_made;
    case folder_staging:
        return to == folder_staging_kept || to == folder_published;
    case folder_staging_kept:
        return to == folder_published;
    case folder_run_made:
    case folder_staging_only:
    case folder_published:
        return false;
    }
    // Reached only for a value outside the enum, which is refused.
    return false;
}

folder_life current_folder_life()
{
    return (folder_life)launcher_state.target_life;
}

bool move_folder_life(folder_life to)
{
    folder_life from = current_folder_life();
    if (!is_legal_folder_move(from, to)) {
        return false;
    }
    // If another writer changed target_life after from was read, the exchange returns a different
    // value, the move fails and nothing changes.
    return InterlockedCompareExchange(&launcher_state.target_life, to, from) == from;
}

bool clean_up_removes_folder(folder_life state)
{
    return state == folder_run_made || state == folder_staging || state == folder_staging_only;
}

// staging_kept and published count as cache folders but are not removed by the clean-up; staging
// is both.
bool is_cache_folder(folder_life state)
{
    return state == folder_staging || state == folder_staging_only || state == folder_staging_kept ||
           state == folder_published;
}
