// Whether a folder can be trusted with the per-run folder, judged from `/`
// down.
//
// A private folder protects its contents, not its name: whoever may rename
// entries of the folder it is made in could move it away and put a look-
// alike at its name, and whoever may rename entries of any folder above
// could do the same one level up. So every folder on the way is judged: it
// belongs to the user or to root and either nobody else may write to it or
// it is sticky (then only an entry's owner, the folder's owner and root
// may rename or remove the entry), the rule the Windows launcher applies
// to its temporary folder.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>

// The rule above, for one folder.
bool is_trusted_place(const struct stat& status);

// A folder the user names (an environment variable): when it is an
// absolute path that resolves to a folder, its path with every link
// followed (as the user meant them) and no "." or "..", in resolved
// (PATH_MAX bytes). The walk below then needs no link.
bool resolve_named_folder(const char* name, char resolved[PATH_MAX]);

// Opens the folder at the resolved path from `/`, one folder at a time
// without following a link, each judged by the rule; with make, folders
// missing at the end of the path are made owner-only on the way. The
// folder's descriptor (close-on-exec); -1 when a folder fails, with
// *failed_length (when not NULL) the length of the path of the first folder
// that did.
int open_trusted_place(const char* resolved, bool make, size_t* failed_length);
