// What the sweep of either launcher takes, as far as both judge alike: how
// old a per-run folder (or a feedback file) must be, what its mark must
// hold, and what a removal walk keeps for last. How each reaches a folder,
// tells its owner and whether anything still uses it, and how much one
// start may remove, are each launcher's own (launcher/*/sweep/sweep.h).
// No Windows or POSIX header, no allocation.
#pragma once

#include "format/run_names.h"

#include <stddef.h>
#include <stdint.h>

namespace onefile {

// An hour in FILETIME units (100 ns), the time both launchers' run names
// carry: a failed start's folder stays that long for inspection.
inline constexpr uint64_t sweep_grace_ticks = 36000000000ull;

// Whether something made at made_at (FILETIME units) is old enough to be
// swept at now. A time after now (a clock set back, a name from elsewhere)
// is not.
bool is_past_sweep_grace(uint64_t made_at, uint64_t now);

// The mark is read up to one byte more than it holds: a longer file is no
// mark.
inline constexpr size_t mark_read_capacity = run_mark_size + 1;

// Whether the filled bytes read from a folder's mark file are exactly the
// mark's (format/run_names.h).
bool is_run_mark_content(const char* content, size_t filled);

// Whether name (length bytes) is the mark's name exactly, as Linux names
// it. (Windows compares it ignoring case, with its own call.)
bool is_run_mark_name(const char* name, size_t length);

// Whether a removal walk passes over an entry until everything else of the
// tree is gone: the mark at the tree's root (depth 0), so that a folder
// emptied in part still carries it and stays the sweep's to finish.
bool walk_keeps_for_last(size_t depth, bool named_as_mark);

} // namespace onefile
