#include "launcher/windows/access/trust.h"

#include "launcher/windows/base/state.h"
#include "launcher/windows/access/private_directory.h"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <string.h>
#include <wchar.h>

enum {
    // Rights on a folder that let their holder put something of theirs in
    // it or take it over: add files or folders, delete entries, delete or
    // rename the folder, change its DACL or owner.
    folder_write_rights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                          WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED,
};

HANDLE open_folder_itself(const wchar_t* path, DWORD access, DWORD share, bool inheritable)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, inheritable ? TRUE : FALSE};
    // FILE_READ_ATTRIBUTES: what the folder is, read through the handle.
    HANDLE folder = CreateFileW(path, access | FILE_READ_ATTRIBUTES, share, &attributes, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder == INVALID_HANDLE_VALUE) {
        return folder;
    }
    // What was opened, not what the name showed a moment before: a
    // junction or symbolic link swapped in is a reparse point here.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

bool folder_is_ours(HANDLE folder)
{
    return is_handle_owned_by_current_user(folder);
}

static bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, NULL, known, &size) && EqualSid(sid, known);
}

static bool is_sid(PSID sid, PSID current)
{
    return current != NULL && EqualSid(sid, current);
}

// Who may own, and write into, the folders above a cache folder: the user
// (or, for a service running as a shared service account, the service's own
// SID, which private folders are granted to instead), their AppContainer,
// the system itself and the administrators. Any of these can take over the
// user's account anyway.
static bool is_trusted_sid(PSID sid)
{
    return is_sid(sid, current_user_sid()) || is_sid(sid, current_service_sid()) ||
           is_sid(sid, current_app_container_sid()) || is_well_known(sid, WinLocalSystemSid) ||
           is_well_known(sid, WinBuiltinAdministratorsSid);
}

// The mandatory label that applies to the object behind handle itself:
// *found false when it has none (an inherit-only label applies to what is
// made below it only). False when the label cannot be read.
static bool read_label(HANDLE handle, bool* found, DWORD* level, DWORD* policy, PSID label_sid, DWORD label_size)
{
    *found = false;
    ACL* sacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, NULL, NULL, NULL, &sacl,
                                   &descriptor);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    static const SID_IDENTIFIER_AUTHORITY label_authority = {SECURITY_MANDATORY_LABEL_AUTHORITY};
    for (DWORD i = 0; sacl != NULL && i < sacl->AceCount && !*found; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(sacl, i, (void**)&header) || header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        SYSTEM_MANDATORY_LABEL_ACE* ace = (SYSTEM_MANDATORY_LABEL_ACE*)header;
        PSID sid = (PSID)&ace->SidStart;
        UCHAR count = IsValidSid(sid) ? *GetSidSubAuthorityCount(sid) : 0;
        if (count == 0 ||
            memcmp(GetSidIdentifierAuthority(sid), &label_authority, sizeof label_authority) != 0) {
            continue;
        }
        *found = true;
        *level = *GetSidSubAuthority(sid, count - 1);
        *policy = ace->Mask;
        if (label_sid != NULL && !CopySid(label_size, label_sid, sid)) {
            *found = false;
        }
    }
    LocalFree(descriptor);
    return true;
}

bool probe_label_kept(HANDLE file, bool* kept)
{
    *kept = false;
    PSID own = current_integrity_label();
    BYTE read_back[SECURITY_MAX_SID_SIZE];
    bool found;
    DWORD level, policy;
    if (own == NULL || !read_label(file, &found, &level, &policy, read_back, sizeof read_back)) {
        return false;
    }
    *kept = found && EqualSid(read_back, own) && (policy & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0;
    return true;
}

void lower_label_to_medium(HANDLE file)
{
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof medium;
    union {
        ACL header;
        DWORD units[(sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE) / sizeof(DWORD) + 1];
    } label;
    if (CreateWellKnownSid(WinMediumLabelSid, NULL, medium, &size) &&
        InitializeAcl(&label.header, sizeof label, ACL_REVISION) &&
        AddMandatoryAce(&label.header, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, medium)) {
        SetSecurityInfo(file, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, NULL, NULL, NULL, &label.header);
    }
}

bool folder_is_labelled_high(HANDLE folder)
{
    bool found;
    DWORD level, policy;
    return read_label(folder, &found, &level, &policy, NULL, 0) && found && level >= SECURITY_MANDATORY_HIGH_RID &&
           (policy & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0;
}

bool folder_fits_start(HANDLE folder, bool label_required)
{
    return folder_is_ours(folder) && (!label_required || folder_is_labelled_high(folder));
}

// CREATOR OWNER in an ACE that applies to the folder itself grants nothing;
// OWNER RIGHTS grants to the owner, which was checked already.
static bool is_owner_placeholder(PSID sid)
{
    return is_well_known(sid, WinCreatorOwnerSid) || is_well_known(sid, WinCreatorOwnerRightsSid);
}

// Whether the DACL lets anyone outside the trusted accounts change the
// folder's entries. Deny entries are passed over (they can only take rights
// away); allow entries of kinds not judged here count as open, as does a
// NULL DACL (everyone has every right).
static bool others_may_write(ACL* dacl)
{
    if (dacl == NULL) {
        return true;
    }
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACE_HEADER* header = NULL;
        if (!GetAce(dacl, i, (void**)&header)) {
            return true;
        }
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
            return true;
        }
        // Both kinds have the mask and then the SID in the same places.
        ACCESS_ALLOWED_ACE* allowed = (ACCESS_ALLOWED_ACE*)header;
        PSID sid = (PSID)&allowed->SidStart;
        if ((allowed->Mask & folder_write_rights) != 0 && !is_trusted_sid(sid) && !is_owner_placeholder(sid)) {
            return true;
        }
    }
    return false;
}

// A volume without persistent ACLs (FAT, exFAT, many network shares) cannot
// say who made a folder: every folder there would look foreign, or
// everyone's. The cache is not used on it.
static bool volume_keeps_owners(HANDLE folder)
{
    DWORD flags = 0;
    return GetVolumeInformationByHandleW(folder, NULL, 0, NULL, NULL, &flags, NULL, 0) &&
           (flags & FILE_PERSISTENT_ACLS) != 0;
}

static bool is_trusted_folder(HANDLE folder)
{
    PSID owner = NULL;
    ACL* dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        NULL, &dacl, NULL, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = owner != NULL && is_trusted_sid(owner) && !others_may_write(dacl);
    LocalFree(descriptor);
    return trusted;
}

bool prepare_trusted_folders(const wchar_t* root, const wchar_t* product, HANDLE* product_folder)
{
    *product_folder = INVALID_HANDLE_VALUE;
    size_t root_length = wcslen(root);
    while (root_length > 0 && root[root_length - 1] == L'\\') {
        root_length--;
    }
    size_t length = wcslen(product);
    if (root_length == 0 || length <= root_length || wcsncmp(product, root, root_length) != 0) {
        return false;
    }
    // The root itself (the local application data folder, say) is the
    // user's to name: a link to it is followed, and what it leads to must
    // pass the rule too, or whoever may rename its entries could swap the
    // first folder below it.
    static wchar_t root_path[path_capacity];
    memcpy(root_path, root, root_length * sizeof(wchar_t));
    root_path[root_length] = 0;
    if (root_length == 2 && root_path[1] == L':') {
        root_path[2] = L'\\';
        root_path[3] = 0;
    }
    HANDLE root_folder = CreateFileW(root_path, READ_CONTROL | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (root_folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool root_trusted = is_trusted_folder(root_folder);
    CloseHandle(root_folder);
    if (!root_trusted) {
        return false;
    }
    // Each folder below the root in turn, outermost first: once a folder is
    // known to be writable by trusted accounts only, nobody else can have
    // replaced the next one below it by a link or a folder of theirs, nor
    // can they do it later. The folders are checked at each start, since an
    // administrator may have changed them since.
    static wchar_t prefix[path_capacity];
    memcpy(prefix, product, (length + 1) * sizeof(wchar_t));
    for (size_t end = root_length + 1; end <= length; end++) {
        if (end < length && product[end] != L'\\') {
            continue;
        }
        prefix[end] = 0;
        // Missing folders are made private, as the folder the files go
        // into is: nobody else may enter them. They carry no label: starts
        // that are not elevated make their folders in them too.
        if (GetFileAttributesW(prefix) == INVALID_FILE_ATTRIBUTES &&
            !create_private_directory(prefix, false) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        // FILE_TRAVERSE: renames inside the product folder are made
        // relative to this handle.
        HANDLE folder = open_folder_itself(prefix, READ_CONTROL | SYNCHRONIZE | FILE_TRAVERSE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
        if (folder == INVALID_HANDLE_VALUE) {
            return false;
        }
        bool trusted = is_trusted_folder(folder) && (end < length || volume_keeps_owners(folder));
        if (!trusted || end < length) {
            CloseHandle(folder);
            if (!trusted) {
                return false;
            }
        } else {
            *product_folder = folder;
        }
        prefix[end] = product[end];
    }
    return *product_folder != INVALID_HANDLE_VALUE;
}

bool rename_folder_in(HANDLE folder, HANDLE product_folder, const wchar_t* name)
{
    size_t units = wcslen(name);
    // The record with the new name after it.
    static union {
        FILE_RENAME_INFORMATION record;
        BYTE bytes[sizeof(FILE_RENAME_INFORMATION) + path_capacity * sizeof(wchar_t)];
    } rename;
    if (units == 0 || units >= path_capacity || wcschr(name, L'\\') != NULL) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    memset(&rename.record, 0, sizeof rename.record);
    rename.record.ReplaceIfExists = FALSE;
    rename.record.RootDirectory = product_folder;
    rename.record.FileNameLength = (ULONG)(units * sizeof(wchar_t));
    memcpy(rename.record.FileName, name, units * sizeof(wchar_t));
    IO_STATUS_BLOCK status_block;
    NTSTATUS status = NtSetInformationFile(folder, &status_block, &rename.record,
                                           (ULONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + units * sizeof(wchar_t)),
                                           FileRenameInformation);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    return true;
}

bool same_file(HANDLE first, HANDLE second)
{
    BY_HANDLE_FILE_INFORMATION one, other;
    // The file index alone: both handles are on folders inside the same
    // product folder, hence on one volume (a rename never crosses volumes),
    // and Wine reports no volume serial for a handle whose folder was
    // renamed since it was opened.
    return GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &other) &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool is_trusted_place(HANDLE folder)
{
    return is_trusted_folder(folder) && volume_keeps_owners(folder);
}

bool owner_is_ours(PSID owner, PSID user, bool elevated)
{
    if (owner == NULL || user == NULL || !IsValidSid(owner)) {
        return false;
    }
    return EqualSid(owner, user) || (elevated && is_well_known(owner, WinBuiltinAdministratorsSid));
}

bool is_handle_ours(HANDLE handle)
{
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL, NULL,
                                   &descriptor);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return false;
    }
    // An elevated start is one whose objects get its label
    // (current_integrity_label).
    bool ours = owner_is_ours(owner, current_user_sid(), current_integrity_label() != NULL);
    LocalFree(descriptor);
    return ours;
}
