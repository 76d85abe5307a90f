// The folders a cache keeps beside its published one, and who may touch
// them. Names, in the product folder, as the Windows launcher's:
// "<digest>" (published), "<digest>.staging-<PID>-<TIME>" (a start
// unpacking, or running from a folder it could not publish) and
// "<digest>.retired-<PID>-<TIME>-<N>" (moved out of the way, to be deleted).
// PID and TIME only make names unique; whether a folder is in use is never
// judged from them.
//
// In use means held: every start keeps a descriptor of the folder it runs
// from with a shared flock, inherited by the program, so the folder counts
// as in use for as long as the launcher or the program (or anything the
// program passed the descriptor on to) runs, even when the launcher was
// killed. A folder is moved or deleted only with an exclusive flock taken
// without waiting, which fails while any such hold is open.
//
// Publishing, retiring and taking a published folder into use happen under
// the product lock (an exclusive flock on "onefile-cache.lock" in the
// product folder), so that none of them sees another half done. Only the
// user and root can make entries in the product folder (trust.h), so nobody
// else can hold that lock or plant a link at its name.
#pragma once

#include <stddef.h>

// Takes the product lock, waiting up to 10 s for another start; the lock
// file's descriptor in *lock_fd, or false.
bool lock_product(int product_fd, int* lock_fd);
void unlock_product(int* lock_fd);

// The folder name in the product folder as a folder to run from: a real
// directory of the user's, mode 0700, now held (shared flock). Its
// descriptor, not close-on-exec (the hold), or -1.
int hold_folder(int product_fd, const char* name);

// The folder name in the product folder, to move or delete: a real
// directory of the user's that nobody holds, now locked exclusively. Its
// descriptor (close-on-exec), or -1; *held tells whether a hold was why.
int claim_folder(int product_fd, const char* name, bool* held);

// Moves a claimed folder (name) to a retired name made from its first 32
// characters. True when moved.
bool retire_claimed_folder(int product_fd, const char* name);

// Marks the held folder as used now: its modification time, which tells
// which versions a start keeps (below).
void mark_folder_used(int folder_fd);

// With the product lock: retires every folder of the product that nobody
// holds, but the published folder of digest_text and the other version
// used last (cache_names.h, cache_versions_kept): published folders of
// older contents, and staging folders of starts that have ended.
void retire_unused_folders(int product_fd, const char* digest_text);

// Deletes the retired folders nobody holds. No lock needed: no start takes
// a retired folder into use again.
void remove_retired_folders(int product_fd);

// "<digest>.staging-<PID>-<TIME>" of this process.
bool make_staging_name(const char* digest_text, char* name, size_t capacity);

// Renames from to to, both in the product folder, never replacing
// anything at to (errno EEXIST then).
bool rename_in_product(int product_fd, const char* from, const char* to);
