// Reading a per-run folder's mark (format/run_names.h), by which the sweep
// of later starts and the folder waiter tell a launcher's per-run folder
// from any other folder of the same name shape. The launcher writes it
// (run_folder/run_folder.h); both readers judge it by this one rule.
#pragma once

#include "launcher/windows/tree_walk/remove_tree.h"

#include <windows.h>

// Whether the folder open as folder carries the mark: a plain file with one
// name, owned by this start's user (or, for an elevated start, by the
// Administrators group, the owner an elevated administrator's launcher
// gives it: access/trust.h), named exactly so, directly inside the folder,
// holding exactly the mark's bytes. It is opened relative to the folder's
// handle, without following a link; that open needs no access to the
// folder beyond the handle itself for a user who bypasses traverse
// checking, as every user does by default (elsewhere it fails, and the
// folder counts as unmarked). Only the first run_mark_size + 1 bytes are
// read: a longer file is no mark.
//
// The walk's expected root is left at folder: a caller that opens entries
// of another folder next sets it again (set_expected_root).
bool carries_run_mark(tree_walk* walk, HANDLE folder);
