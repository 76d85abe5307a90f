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
    // The mandatory label of an elevated start (unused otherwise).
    private_acl_storage label;
};

// Fills security: owner the current user, a protected DACL granting full
// access to the user (or the service's own SID, see choose_private_sids;
// and the AppContainer) only, inherited by everything made below. For an
// elevated start (see current_integrity_label) also a SACL holding one
// inheritable mandatory label at the token's own level with no write up, so
// that the same user's processes that are not elevated may neither write
// into the object nor into anything made below it. False when the token
// cannot be read, or the label cannot be added: for an elevated start an
// object without its label is not private. Without labelled, no label: for
// folders that starts of every level share (the folders above cache and
// per-run folders), where one that is not elevated must still make its own
// folders; what they hold carries the label.
bool build_private_security(private_security* security, bool labelled = true);

// Whom a private object's DACL grants full access to.
struct private_sids {
    // The token's user, or a service's own SID (S-1-5-80-...) when the user
    // is LocalService or NetworkService, accounts every such service shares.
    PSID grantee;
    PSID app_container;  // NULL outside an AppContainer
    // grantee is a service's SID: an OWNER RIGHTS entry then limits the
    // owner (the shared account) to READ_CONTROL, so that another service
    // running as that account gets no implicit WRITE_DAC on it.
    bool owner_limited;
};

// Picks the SIDs from the token's user, its groups (the first enabled
// per-service SID among them counts) and its AppContainer (NULL if none).
// Reads the SIDs only: the result points into what was given.
private_sids choose_private_sids(PSID user, const SID_AND_ATTRIBUTES* groups, DWORD group_count,
                                 PSID app_container);

// Creates path as a new directory with build_private_security's descriptor:
// a protected DACL granting full access to the current user only (and to
// the AppContainer, when the process runs in one) and, for an elevated
// start, its label; everything created below it inherits both. False
// when anything already exists at path or it cannot be made (GetLastError
// tells which: ERROR_ALREADY_EXISTS for an existing one).
bool create_private_directory(const wchar_t* path, bool labelled = true);

// Replaces the DACL of what handle is open on with the protected one
// create_private_directory gives, and for an elevated start sets its label
// too: nobody but the current user (and the AppContainer) may open it from
// then on, nor a process of that user that is not elevated write it. The
// handle needs private_handle_access(). False when either cannot be set.
bool make_handle_private(HANDLE handle);

// The access make_handle_private needs on its handle: WRITE_DAC, and for an
// elevated start WRITE_OWNER (what setting a label takes).
DWORD private_handle_access();

// True when path's owner is the current user (the token's user SID). A link
// at path is judged by its own owner, not its target's (Windows; Wine opens
// the target, whose owner then counts). False when path cannot be opened.
bool is_owned_by_current_user(const wchar_t* path);

// The same judgement for an open handle (opened with READ_CONTROL).
bool is_handle_owned_by_current_user(HANDLE handle);

// The token's user and AppContainer SIDs (the latter NULL outside an
// AppContainer), and the service's own SID private objects are granted to
// instead of the user (NULL when they are granted to the user); NULL when
// the token cannot be read.
PSID current_user_sid();
PSID current_app_container_sid();
PSID current_service_sid();

// The token's integrity level SID when the start is elevated (the token
// says so, or its level is High or above), the level every private object
// is labelled with; NULL for a start that is not, or when the token cannot
// be read.
PSID current_integrity_label();
