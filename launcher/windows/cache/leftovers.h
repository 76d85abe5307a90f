// The folders a cache leaves beside its published folder, and who may touch
// them. Names: "<digest>" (a published folder), "<digest>.staging-<PID>-<START>"
// (a start unpacking, or a start whose folder could not be published) and
// "<digest>.retired-<PID>-<START>-<N>" (moved out of the way, to be deleted).
// PID and START (the process's creation time) only make the names unique:
// whether a folder is in use is never judged from them.
//
// In use means held: every start keeps a handle on the folder it runs from
// (hold_folder), inherited by the program it starts, so the folder counts as
// in use for as long as the launcher or the program (or any process the
// program passed the handle on to) runs, even when the launcher is killed.
// A folder is moved or deleted only after an open of it that shares nothing
// succeeded, which fails while any such handle is open.
#pragma once

#include <windows.h>

#include <stdint.h>

enum { owner_tag_capacity = 64 };

// "-<PID>-<START>" of this process.
void make_owner_tag(wchar_t* tag);

// A handle on the folder itself that marks it in use: inheritable, sharing
// everything (so that this start can still rename and delete its own
// staging folder), with list and READ_CONTROL (its owner) access. INVALID_HANDLE_VALUE when path is no plain
// directory or cannot be opened.
HANDLE hold_folder(const wchar_t* path);

// Opens the folder at path for moving or deleting it: only when it is the
// folder itself (not a link), owned by the current user, and nobody holds
// it or (as launchers of earlier versions did) its completion record.
// INVALID_HANDLE_VALUE otherwise; *held tells whether that was because it
// is in use.
HANDLE claim_folder(const wchar_t* path, const wchar_t* completion_record, bool* held);

// Moves a claimed folder inside the product folder to a retired name made
// from its first 32 characters (its digest). True when moved.
bool retire_claimed_folder(HANDLE claimed, HANDLE product_folder, const wchar_t* name, const wchar_t* owner_tag);

// Retires the folder at path when it can be claimed. True when moved.
bool retire_folder(const wchar_t* path, HANDLE product_folder, const wchar_t* completion_record,
                   const wchar_t* owner_tag, bool* held);

// Marks the published folder at path as used now: its last write time,
// set through a handle on the folder itself, which tells which versions a
// start keeps (below).
void mark_folder_used(const wchar_t* path);

// With the product lock held: retires every folder of the product that
// nobody holds, other than the current content's published folder and the
// other version used last (cache_names.h, cache_versions_kept): published
// folders of older contents, and staging folders of starts that have
// ended. When adopt is given, a staging folder of the current content
// that nobody holds is first offered to it by name (adopt returns true when
// it took the folder, which is then left alone).
typedef bool (*adopt_staging)(const wchar_t* name);
void retire_unused_folders(const wchar_t* product, HANDLE product_folder, const wchar_t* digest_text,
                           const wchar_t* completion_record, const wchar_t* owner_tag, adopt_staging adopt);

// Deletes the retired folders of the product that the current user owns and
// nobody holds (no lock needed: no start ever takes a retired folder into
// use).
void remove_retired_folders(const wchar_t* product, const wchar_t* completion_record);
