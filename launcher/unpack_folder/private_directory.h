// Directories that only the current user can enter: the target directory
// lives in a temporary folder that other users may write to, so it must not
// be one of theirs, and nothing in it may be open to them.
#pragma once

#include <windows.h>

enum {
    // ACL header and up to four ACEs, each with a SID of at most 68 bytes.
    private_acl_capacity = sizeof(ACL) + 4 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE),
};

// DWORD-aligned, as an ACL must be.
union private_acl_storage {
    ACL header;
    DWORD units[private_acl_capacity / sizeof(DWORD) + 1];
};

// The security descriptor of every private object the launcher makes, with
// the storage it points into (so the record must not be copied).
struct private_security {
    SECURITY_DESCRIPTOR descriptor;
    private_acl_storage acl;
};

// Fills security: owner the current user, a protected DACL granting full
// access to the user (and the AppContainer) only, inherited by everything
// made below. False when the token cannot be read.
bool build_private_security(private_security* security);

// Creates path as a new directory whose protected DACL grants full access to
// the current user only (and to the AppContainer, when the process runs in
// one); everything created below it inherits that. False when anything
// already exists at path or it cannot be made (GetLastError tells which:
// ERROR_ALREADY_EXISTS for an existing one).
bool create_private_directory(const wchar_t* path);

// Replaces the DACL of what handle (opened with WRITE_DAC) is open on with
// the protected one create_private_directory gives: nobody but the current
// user (and the AppContainer) may open it from then on.
bool make_handle_private(HANDLE handle);

// True when path's owner is the current user (the token's user SID). A link
// at path is judged by its own owner, not its target's (Windows; Wine opens
// the target, whose owner then counts). False when path cannot be opened.
bool is_owned_by_current_user(const wchar_t* path);

// The same judgement for an open handle (opened with READ_CONTROL).
bool is_handle_owned_by_current_user(HANDLE handle);

// The token's user and AppContainer SIDs (the latter NULL outside an
// AppContainer); NULL when the token cannot be read.
PSID current_user_sid();
PSID current_app_container_sid();
