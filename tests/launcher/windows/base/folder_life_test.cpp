// The target folder's life: which moves are legal, and what the clean-up
// and the cache's end make of each state along the starts that really
// happen.
#include "launcher/windows/base/folder_life.h"
#include "launcher/windows/base/state.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const folder_life all_states[] = {folder_none,         folder_run_pending,  folder_run_made, folder_staging,
                                  folder_staging_only, folder_staging_kept, folder_published};

// The arrows of the diagram in folder_life.h, and nothing else.
const std::pair<folder_life, folder_life> drawn_moves[] = {
    {folder_none, folder_run_pending},     {folder_run_pending, folder_run_made},
    {folder_none, folder_staging_only},    {folder_none, folder_staging},
    {folder_staging, folder_published},    {folder_staging, folder_staging_kept},
    {folder_staging_kept, folder_published}, {folder_none, folder_published},
};

bool is_drawn(folder_life from, folder_life to)
{
    for (const auto& move : drawn_moves) {
        if (move.first == from && move.second == to) {
            return true;
        }
    }
    return false;
}

TEST(FolderLife, OnlyTheDrawnMovesAreLegal)
{
    for (folder_life from : all_states) {
        for (folder_life to : all_states) {
            EXPECT_EQ(is_legal_folder_move(from, to), is_drawn(from, to)) << from << " -> " << to;
        }
    }
}

// One step of a start: the move asked for, whether it is made, and what
// the clean-up and the cache's end then see.
struct step {
    folder_life to;
    bool moves;
    bool removed_by_clean_up;
    bool cache_has_work;
};

struct start_case {
    const char* what;
    std::vector<step> steps;
};

TEST(FolderLife, StartsMoveThroughTheStatesTheCleanUpAndCacheExpect)
{
    const start_case cases[] = {
        {"per-run folder",
         {{folder_run_pending, true, false, false},
          {folder_run_made, true, true, false},
          // Nothing hands a per-run folder over, nor makes it again.
          {folder_published, false, true, false},
          {folder_run_pending, false, true, false}}},
        {"the extraction cannot make a folder nobody announced",
         {{folder_run_made, false, false, false}}},
        {"staging folder published before the program starts",
         {{folder_staging, true, true, true},
          // No move after the plan: mark_extraction_started leaves a staging
          // folder as it is.
          {folder_run_pending, false, true, true},
          {folder_published, true, false, true},
          // Once the cache's, never the clean-up's again.
          {folder_staging, false, false, true},
          {folder_run_made, false, false, true}}},
        {"staging folder kept and published after the program",
         {{folder_staging, true, true, true},
          {folder_staging_kept, true, false, true},
          {folder_staging, false, false, true},
          {folder_published, true, false, true}}},
        {"staging folder of this start only",
         {{folder_staging_only, true, true, true},
          {folder_published, false, true, true},
          {folder_staging_kept, false, true, true}}},
        {"published folder ready",
         {{folder_published, true, false, true},
          {folder_run_pending, false, false, true}}},
    };
    for (const start_case& start : cases) {
        launcher_state.target_life = folder_none;
        EXPECT_FALSE(clean_up_removes_folder(current_folder_life())) << start.what;
        EXPECT_FALSE(is_cache_folder(current_folder_life())) << start.what;
        for (const step& next : start.steps) {
            folder_life before = current_folder_life();
            EXPECT_EQ(move_folder_life(next.to), next.moves) << start.what << ": " << before << " -> " << next.to;
            EXPECT_EQ(current_folder_life(), next.moves ? next.to : before) << start.what << ": " << next.to;
            EXPECT_EQ(clean_up_removes_folder(current_folder_life()), next.removed_by_clean_up)
                << start.what << ": " << next.to;
            EXPECT_EQ(is_cache_folder(current_folder_life()), next.cache_has_work) << start.what << ": " << next.to;
        }
    }
    launcher_state.target_life = folder_none;
}

}  // namespace
