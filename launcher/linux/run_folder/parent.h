// Where the per-run folder is made: the temporary folder ($TMPDIR when it
// is an absolute path of a folder, else /tmp) when it can be trusted with
// it, else a folder of the user's own.
//
// A private folder protects its contents, not its name: whoever may rename
// entries of the folder it is made in could move it away and put a link at
// its name. A folder is trusted when it belongs to the user or to root and
// either nobody else may write to it or it is sticky (then only an entry's
// owner, the folder's owner and root may rename or remove the entry), the
// rule the Windows launcher applies to its temporary folder. When the
// temporary folder fails it, the per-run folder goes into $XDG_RUNTIME_DIR,
// or else into <cache>/onefile/runs ($XDG_CACHE_HOME when absolute, else
// $HOME/.cache), made owner-only where missing and judged the same way.
// Should all fail, the temporary folder is used all the same: the program
// is still started through the descriptor of the file that was unpacked.
#pragma once

// Opens the chosen folder into launcher.parent_fd and parent_path; false
// when no folder could be opened at all.
bool choose_unpack_parent();

// Whether the folder open as fd passes the rule above.
bool is_trusted_place(int fd);
