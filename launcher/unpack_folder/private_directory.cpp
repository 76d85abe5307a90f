#include "launcher/unpack_folder/private_directory.h"

#include <windows.h>

#include <aclapi.h>

#include <string.h>

enum {
    // TOKEN_USER or TOKEN_APPCONTAINER_INFORMATION with its SID: a SID is
    // at most 68 bytes, the record before it 16.
    token_sid_capacity = 128,
};

// The token's records with room for the SID that follows each.
union token_user_storage {
    TOKEN_USER record;
    BYTE bytes[token_sid_capacity];
};
union token_app_container_storage {
    TOKEN_APPCONTAINER_INFORMATION record;
    BYTE bytes[token_sid_capacity];
};

// Read once per process (the token does not change its user), on the main
// thread.
struct token_sids_record {
    bool read;
    bool valid;
    DWORD error;  // why the token could not be read, for every later call
    token_user_storage user;
    token_app_container_storage app_container;
    PSID user_sid;
    PSID app_container_sid;  // NULL outside an AppContainer
};

static token_sids_record token_sids;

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
                token_sids.app_container_sid = token_sids.app_container.record.TokenAppContainer;
            }
        }
    }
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
    if (!InitializeAcl(acl, sizeof *storage, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, token_sids.user_sid)) {
        return NULL;
    }
    if (token_sids.app_container_sid != NULL &&
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, token_sids.app_container_sid)) {
        return NULL;
    }
    return acl;
}

bool build_private_security(private_security* security)
{
    ACL* acl = build_private_acl(&security->acl);
    if (acl == NULL) {
        return false;
    }
    // Protected: nothing is inherited from the temporary folder, whose
    // entries may well open it to everyone. The owner is the user even where
    // the token's default owner is a group (Administrators, for an elevated
    // administrator), so that is_owned_by_current_user knows the directory.
    SECURITY_DESCRIPTOR* descriptor = &security->descriptor;
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(descriptor, token_sids.user_sid, FALSE) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    return true;
}

bool create_private_directory(const wchar_t* path)
{
    private_security security;
    if (!build_private_security(&security)) {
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
    private_acl_storage acl_storage;
    ACL* acl = build_private_acl(&acl_storage);
    return acl != NULL &&
           SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           NULL, NULL, acl, NULL) == ERROR_SUCCESS;
}

PSID current_user_sid()
{
    return read_token_sids() ? token_sids.user_sid : NULL;
}

PSID current_app_container_sid()
{
    return read_token_sids() ? token_sids.app_container_sid : NULL;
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
