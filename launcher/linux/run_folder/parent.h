// Where the per-run folder is made: the temporary folder ($TMPDIR when it
// is an absolute path of a folder, else /tmp) when it can be trusted with
// it (run_folder/trusted_place: every folder from `/` down), else a folder
// of the user's own: $XDG_RUNTIME_DIR, or else <cache>/onefile/runs
// ($XDG_CACHE_HOME when absolute, else <home>/.cache, the home from
// base/home_folder), made owner-only where missing and judged the same
// way. Never a folder that fails the rule, nor one on a file system
// mounted noexec (the program could not start there): should all fail,
// the start stops before it writes anything.
#pragma once

// Opens the chosen folder into launcher.parent_fd and parent_path, the path
// it was judged by (links resolved); false when none could be trusted or
// opened. Nothing is made then.
bool choose_unpack_parent();

// Ends the start after choose_unpack_parent() chose nothing: one line
// naming the temporary folder and the folder on its way that failed (or
// that it is mounted noexec), or,
// when there was no temporary folder at all, the open error for the
// per-run folder's name in /tmp. Exit status 2.
[[noreturn]] void fatal_no_unpack_parent();
