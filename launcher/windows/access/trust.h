// Whom the cache trusts with the folders it runs from and deletes.
//
// A cache folder outlives the start that made it, at a name anyone can work
// out, so every decision to use, move or delete one is taken on a handle
// opened on the folder itself (never a link's target) and on what that
// handle reports: that it is a plain directory, who owns it and who may
// write into it. Paths alone prove nothing on Windows: any user who can
// create entries in a folder can make a junction or a folder of their own
// at a predictable name there.
#pragma once

#include <windows.h>

// Opens the directory at path itself: a link or junction at path is opened
// as the link (FILE_FLAG_OPEN_REPARSE_POINT) and refused, as is anything
// that is not a directory (INVALID_HANDLE_VALUE; GetLastError is
// ERROR_DIRECTORY for those, the open's own error otherwise). inheritable:
// a child started with handle inheritance gets a copy.
HANDLE open_folder_itself(const wchar_t* path, DWORD access, DWORD share, bool inheritable);

// The directory behind the handle (opened with READ_CONTROL) is owned by the
// current user.
bool folder_is_ours(HANDLE folder);

// What an elevated start asks of the folders it runs from. A process of the
// same user that is not elevated has the same user SID, so owner and DACL
// cannot keep it out; a mandatory label at High or above with no write up
// does, where the volume keeps labels.
//
// After make_handle_private labelled file (opened with READ_CONTROL too):
// whether the label reads back, that is, whether the volume keeps labels
// (*kept). False when the label cannot be read at all.
bool probe_label_kept(HANDLE file, bool* kept);

// Sets file's label to Medium (no write up): after the probe, so that the
// lock file an elevated start labelled stays open to starts that are not
// elevated. Needs WRITE_OWNER on the handle; the result is not examined.
void lower_label_to_medium(HANDLE file);

// The folder behind the handle (opened with READ_CONTROL) carries a
// mandatory label of High or above, with no write up, that applies to the
// folder itself.
bool folder_is_labelled_high(HANDLE folder);

// Whether this start may run from (or publish) the cache folder behind the
// handle (opened with READ_CONTROL): the current user's and, when
// label_required (an elevated start on a volume that keeps labels), labelled
// High or above with no write up. A folder a start that was not elevated
// made carries no label: an elevated start never runs what the user's other
// programs could have changed, and the cache retires that folder and
// unpacks a labelled one of its own instead.
bool folder_fits_start(HANDLE folder, bool label_required);

// The root (the folder the template starts in, such as the local
// application data folder, reached through any link at its name) must pass
// the owner and DACL rule; the folders below it down to product (included)
// are made where missing, open to the current user only (with no label, so
// that starts of every integrity level can make their folders in them),
// and each is then checked: a plain directory owned by the current user,
// SYSTEM or the Administrators group that no one else may add entries to,
// delete or re-secure, on a volume that keeps owners. On success *product_folder is a
// handle on product for renames relative to it. False (nothing open) when
// any folder fails: the cache is then not used at all.
bool prepare_trusted_folders(const wchar_t* root, const wchar_t* product, HANDLE* product_folder);

// The folder behind the handle (opened with READ_CONTROL) is one nobody
// but trusted accounts can add entries to, delete from or rename in (owner
// the user, SYSTEM or Administrators; no one else with such a right), on a
// volume that keeps owners: the rule every folder above a cache folder
// passes, and the temporary folder too before a per-run folder is made in it.
bool is_trusted_place(HANDLE folder);

// Renames the folder behind handle (opened with DELETE) to name, a single
// folder name inside the folder behind product_folder, never replacing
// anything there. The rename is relative to both handles, so no path is
// resolved again. False with GetLastError set when it fails
// (ERROR_ALREADY_EXISTS when the name is taken).
bool rename_folder_in(HANDLE folder, HANDLE product_folder, const wchar_t* name);

// The two handles, on entries of one volume, are on the same file (file
// index).
bool same_file(HANDLE first, HANDLE second);

// Whether owner is one this start's own files have: the user's SID, or,
// for an elevated start, also the Administrators group, which the token of
// an elevated administrator makes the owner of what it creates without a
// descriptor of its own (a per-run folder's mark). A process of the user
// that is not elevated cannot make the group an owner: it holds the group
// for denying only. The decision alone, from the SIDs given; no system
// call beyond comparing them.
bool owner_is_ours(PSID owner, PSID user, bool elevated);

// The same judgement for the file or folder open as handle (with
// READ_CONTROL), for the current start. False when the owner cannot be read.
bool is_handle_ours(HANDLE handle);
