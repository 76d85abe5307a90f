#include "launcher/windows/access/private_directory.h"

#include <windows.h>

#include <aclapi.h>

#include <string.h>

enum {
    // TOKEN_USER, TOKEN_APPCONTAINER_INFORMATION or TOKEN_MANDATORY_LABEL
    // with its SID: a SID is at most 68 bytes, the record before it 16.
    token_sid_capacity = 128,
    // The groups of a service's token: the SCM adds a handful to the
    // account's few, far below this.
    token_groups_capacity = 16384,
};

// The token's records with room for what follows each.
union token_user_storage {
    TOKEN_USER record;
    BYTE bytes[token_sid_capacity];
};
union token_app_container_storage {
    TOKEN_APPCONTAINER_INFORMATION record;
    BYTE bytes[token_sid_capacity];
};
union token_label_storage {
    TOKEN_MANDATORY_LABEL record;
    BYTE bytes[token_sid_capacity];
};
union token_groups_storage {
    TOKEN_GROUPS record;
    BYTE bytes[token_groups_capacity];
};

// Read once per process (the token does not change its user, groups or
// level), on the main thread.
struct token_sids_record {
    bool read;
    bool valid;
    DWORD error;  // why the token could not be read, for every later call
    token_user_storage user;
    token_app_container_storage app_container;
    token_label_storage level;
    token_groups_storage groups;
    PSID user_sid;
    private_sids chosen;
    PSID label_sid;  // NULL for a start that is not elevated
};

static token_sids_record token_sids;

static bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, NULL, known, &size) && EqualSid(sid, known);
}

// NT SERVICE\<name>: S-1-5-80 and five sub-authorities (a hash of the
// name). S-1-5-80-0, ALL SERVICES, is in every service's token and tells
// none apart.
static bool is_service_sid(PSID sid)
{
    static const SID_IDENTIFIER_AUTHORITY nt_authority = {SECURITY_NT_AUTHORITY};
    return IsValidSid(sid) && memcmp(GetSidIdentifierAuthority(sid), &nt_authority, sizeof nt_authority) == 0 &&
           *GetSidSubAuthorityCount(sid) == SECURITY_SERVICE_ID_RID_COUNT &&
           *GetSidSubAuthority(sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

// LocalService and NetworkService: every service running as one of them
// has the same user SID.
static bool is_shared_service_account(PSID user)
{
    return is_well_known(user, WinLocalServiceSid) || is_well_known(user, WinNetworkServiceSid);
}

private_sids choose_private_sids(PSID user, const SID_AND_ATTRIBUTES* groups, DWORD group_count,
                                 PSID app_container)
{
    private_sids sids = {user, app_container, false};
    // A service running as a virtual account (NT SERVICE\<name> as user)
    // or as a user of its own is told apart by its user already.
    if (!is_shared_service_account(user)) {
        return sids;
    }
    // The SCM adds the service's SID enabled (a restricted service's also
    // to the restricted list, which our write access then needs it in). A
    // process hosting several services holds several: any one of them
    // gives this process, and the program it starts with the same token,
    // full access, and no other process running as the account.
    for (DWORD i = 0; i < group_count; i++) {
        DWORD attributes = groups[i].Attributes;
        if ((attributes & SE_GROUP_ENABLED) != 0 && (attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
            is_service_sid(groups[i].Sid)) {
            sids.grantee = groups[i].Sid;
            sids.owner_limited = true;
            break;
        }
    }
    return sids;
}

// Whom private objects are granted to. The groups matter only to a shared
// service account; its token's groups that cannot be read make the token
// unreadable: a private object granted to the shared account would be open
// to every service running as it.
static bool choose_token_sids(HANDLE token, PSID app_container)
{
    const SID_AND_ATTRIBUTES* groups = NULL;
    DWORD group_count = 0;
    if (is_shared_service_account(token_sids.user_sid)) {
        DWORD length = 0;
        if (!GetTokenInformation(token, TokenGroups, &token_sids.groups, sizeof token_sids.groups, &length)) {
            return false;
        }
        groups = token_sids.groups.record.Groups;
        group_count = token_sids.groups.record.GroupCount;
    }
    token_sids.chosen = choose_private_sids(token_sids.user_sid, groups, group_count, app_container);
    return true;
}

// Whether the start is elevated, and at which level. An elevated process
// has the same user SID as the user's other processes, so a DACL granting
// the user lets those write too; only a label at the process's own level
// keeps them out (Windows gives objects a High process makes no label of
// their own). An elevated token whose level cannot be read cannot label
// anything, and is taken as unreadable.
static bool read_integrity_label(HANDLE token)
{
    token_sids.label_sid = NULL;
    TOKEN_ELEVATION elevation = {0};
    DWORD length = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) &&
                    elevation.TokenIsElevated != 0;
    PSID level = NULL;
    if (GetTokenInformation(token, TokenIntegrityLevel, &token_sids.level, sizeof token_sids.level, &length)) {
        level = token_sids.level.record.Label.Sid;
        UCHAR count = *GetSidSubAuthorityCount(level);
        elevated = elevated || (count > 0 && *GetSidSubAuthority(level, count - 1) >= SECURITY_MANDATORY_HIGH_RID);
    }
    if (!elevated) {
        return true;
    }
    token_sids.label_sid = level;
    if (level == NULL) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    return true;
}

static bool read_token_sids()
{
    if (token_sids.read) {
        if (!token_sids.valid) {
            SetLastError(token_sids.error);
        }
        return token_sids.valid;
    }
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD length = 0;
    bool valid = GetTokenInformation(token, TokenUser, &token_sids.user, sizeof token_sids.user, &length) != 0;
    PSID app_container = NULL;
    if (valid) {
        token_sids.user_sid = token_sids.user.record.User.Sid;
        // Inside an AppContainer the program must still read its own files,
        // so the container's SID gets the same access. Systems without
        // AppContainers reject the query: no container then.
        DWORD is_app_container = 0;
        if (GetTokenInformation(token, TokenIsAppContainer, &is_app_container, sizeof is_app_container,
                                &length) &&
            is_app_container != 0) {
            valid = GetTokenInformation(token, TokenAppContainerSid, &token_sids.app_container,
                                        sizeof token_sids.app_container, &length) != 0;
            if (valid) {
                app_container = token_sids.app_container.record.TokenAppContainer;
            }
        }
    }
    valid = valid && choose_token_sids(token, app_container) && read_integrity_label(token);
    DWORD error = GetLastError();
    CloseHandle(token);
    token_sids.read = true;
    token_sids.valid = valid;
    token_sids.error = error;
    SetLastError(error);
    return valid;
}

static ACL* build_private_acl(private_acl_storage* storage)
{
    if (!read_token_sids()) {
        return NULL;
    }
    ACL* acl = &storage->header;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const private_sids& sids = token_sids.chosen;
    if (!InitializeAcl(acl, sizeof *storage, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.grantee)) {
        return NULL;
    }
    if (sids.app_container != NULL &&
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids.app_container)) {
        return NULL;
    }
    if (sids.owner_limited) {
        // The owner (the shared account) otherwise reads and changes the
        // DACL whatever it says; with an OWNER RIGHTS entry it has what the
        // entry grants instead. Inherited too, since what is made below is
        // owned by the same account.
        BYTE owner_rights[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof owner_rights;
        if (!CreateWellKnownSid(WinCreatorOwnerRightsSid, NULL, owner_rights, &size) ||
            !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, READ_CONTROL, owner_rights)) {
            return NULL;
        }
    }
    return acl;
}

// The label of an elevated start's private objects, or NULL (with true)
// for a start that is not elevated. Inherited by everything made below, so
// that nothing in a private folder is open to the user's processes that
// are not elevated. No write up only: they may still read, as they may read
// the files a start that is not elevated unpacks.
static bool build_label_acl(private_acl_storage* storage, ACL** label)
{
    *label = NULL;
    if (!read_token_sids()) {
        return false;
    }
    if (token_sids.label_sid == NULL) {
        return true;
    }
    ACL* acl = &storage->header;
    if (!InitializeAcl(acl, sizeof *storage, ACL_REVISION) ||
        !AddMandatoryAce(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                         SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, token_sids.label_sid)) {
        return false;
    }
    *label = acl;
    return true;
}

bool build_private_security(private_security* security, bool labelled)
{
    ACL* acl = build_private_acl(&security->acl);
    ACL* label = NULL;
    if (acl == NULL || (labelled && !build_label_acl(&security->label, &label))) {
        return false;
    }
    // Protected: nothing is inherited from the temporary folder, whose
    // entries may well open it to everyone. The owner is the user even where
    // the token's default owner is a group (Administrators, for an elevated
    // administrator, or a service's own SID), so that
    // is_owned_by_current_user knows the directory. A SACL holding a label
    // only, at or below the process's own level, needs no privilege when
    // given at creation (one with audit entries would need
    // SeSecurityPrivilege).
    SECURITY_DESCRIPTOR* descriptor = &security->descriptor;
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(descriptor, token_sids.user_sid, FALSE) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        (label != NULL && !SetSecurityDescriptorSacl(descriptor, TRUE, label, FALSE))) {
        return false;
    }
    return true;
}

bool create_private_directory(const wchar_t* path, bool labelled)
{
    private_security security;
    if (!build_private_security(&security, labelled)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &security.descriptor;
    attributes.bInheritHandle = FALSE;
    // Fails with ERROR_ALREADY_EXISTS for anything already at path, a link
    // included: a directory someone else made is never taken for ours.
    return CreateDirectoryW(path, &attributes) != 0;
}

bool make_handle_private(HANDLE handle)
{
    private_security security;
    if (!build_private_security(&security)) {
        return false;
    }
    // The label goes with the DACL: an elevated start's object that a
    // process of the same user that is not elevated may still write is
    // not private. Setting it takes WRITE_OWNER on the handle, at or below
    // the process's own level no privilege.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    ACL* label = NULL;
    if (token_sids.label_sid != NULL) {
        what |= LABEL_SECURITY_INFORMATION;
        label = &security.label.header;
    }
    DWORD status = SetSecurityInfo(handle, SE_FILE_OBJECT, what, NULL, NULL, &security.acl.header, label);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    return true;
}

DWORD private_handle_access()
{
    return WRITE_DAC | (current_integrity_label() != NULL ? WRITE_OWNER : 0);
}

PSID current_user_sid()
{
    return read_token_sids() ? token_sids.user_sid : NULL;
}

PSID current_app_container_sid()
{
    return read_token_sids() ? token_sids.chosen.app_container : NULL;
}

PSID current_service_sid()
{
    return read_token_sids() && token_sids.chosen.owner_limited ? token_sids.chosen.grantee : NULL;
}

PSID current_integrity_label()
{
    return read_token_sids() ? token_sids.label_sid : NULL;
}

bool is_handle_owned_by_current_user(HANDLE handle)
{
    if (!read_token_sids()) {
        return false;
    }
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL, NULL,
                                   &descriptor);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    bool owned = owner != NULL && EqualSid(owner, token_sids.user_sid);
    LocalFree(descriptor);
    return owned;
}

bool is_owned_by_current_user(const wchar_t* path)
{
    // The path's own owner: a link at path is not followed to its target.
    HANDLE handle = CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool owned = is_handle_owned_by_current_user(handle);
    DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return owned;
}
