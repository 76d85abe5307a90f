// The folders a cache leaves beside its published folder: staging folders
// of starts that were killed and folders moved out of the way (a damaged
// copy, an older content of the same product). Each is named after its
// owner, "<digest>.staging-<PID>-<START>" or "<digest>.retired-<PID>-<START>"
// (START: the owner process's creation time), so that a later start can
// tell whether its owner is still running.
#pragma once

#include <stdint.h>

enum { owner_tag_capacity = 64 };

// buffer (path_capacity units) := folder "\" name; returns buffer.
const wchar_t* join_folder_path(wchar_t* buffer, const wchar_t* folder, const wchar_t* name);

// Renames a folder on its volume. A file in it that another program (a
// virus scanner, an indexer) has open for a moment makes Windows refuse;
// such refusals are tried again for a short while. False when the folder
// could not be renamed (target already there, folder in use).
bool rename_folder(const wchar_t* from, const wchar_t* to);

// "-<PID>-<START>" of this process.
void make_owner_tag(wchar_t* tag);

// Moves folder out of the way as "<folder>.retired<tag>", unless a running
// copy uses it (holds its completion record open). Called with the product
// lock held, so that no start takes the folder meanwhile. True when moved.
bool retire_folder(const wchar_t* folder, const wchar_t* completion_record, const wchar_t* owner_tag);

// Retires every published folder of the product other than the current
// digest's (product lock held).
void retire_other_contents(const wchar_t* product, const wchar_t* digest_text, const wchar_t* completion_record,
                           const wchar_t* owner_tag);

// Removes the staging and retired folders whose owner is this process or
// has ended.
void remove_leftovers(const wchar_t* product, const wchar_t* owner_tag);
