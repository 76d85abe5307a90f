// Owner-only directories: who may use a new one, what counts as already
// there, and whose a path is; whom the private descriptor grants and how an
// elevated start labels it.
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/access/private_directory.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring scratch_folder(const wchar_t* name)
{
    return ::scratch_folder(L"onefile_unit_private_", name);
}

// Owner and DACL as the system reports them, in SDDL.
std::string security_text(const std::wstring& path)
{
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, NULL, NULL, NULL, NULL, &descriptor),
              (DWORD)ERROR_SUCCESS);
    wchar_t* text = NULL;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted, &text,
                                                                     NULL));
    std::string narrow;
    for (const wchar_t* unit = text; unit != NULL && *unit != 0; unit++) {
        narrow += (char)*unit;
    }
    LocalFree(text);
    LocalFree(descriptor);
    return narrow;
}

std::string current_user_sid()
{
    HANDLE token = NULL;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD user[64] = {};
    DWORD length = 0;
    GetTokenInformation(token, TokenUser, user, sizeof user, &length);
    CloseHandle(token);
    wchar_t* text = NULL;
    ConvertSidToStringSidW(((TOKEN_USER*)user)->User.Sid, &text);
    std::string narrow(text, text + wcslen(text));
    LocalFree(text);
    return narrow;
}

TEST(PrivateDirectory, NewOneIsTheUsersAndOpenToNoOneElse)
{
    std::wstring root = scratch_folder(L"new");
    std::wstring path = root + L"\\private";
    ASSERT_TRUE(create_private_directory(path.c_str())) << GetLastError();
    EXPECT_TRUE(is_owned_by_current_user(path.c_str()));

    std::string sddl = security_text(path);
    std::string user = current_user_sid();
    EXPECT_EQ(sddl.rfind("O:" + user + "D:", 0), 0u) << sddl;
    EXPECT_NE(sddl.find(";FA;;;" + user + ")"), std::string::npos) << sddl;
    // Everyone, Users, Authenticated Users, Guests, Interactive.
    for (const char* other : {";;;WD)", ";;;BU)", ";;;AU)", ";;;BG)", ";;;IU)"}) {
        EXPECT_EQ(sddl.find(other), std::string::npos) << other << " in " << sddl;
    }
    remove_directory_tree(root.c_str());
}

// Nothing at the path may be taken over: a directory of the same name
// (private or not) and a file both fail with ERROR_ALREADY_EXISTS and stay
// as they were; a missing parent is not made.
TEST(PrivateDirectory, AnythingAlreadyThereIsRefused)
{
    std::wstring root = scratch_folder(L"exists");
    std::wstring plain = root + L"\\plain", own = root + L"\\own", file = root + L"\\file";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), NULL));
    ASSERT_TRUE(create_private_directory(own.c_str()));
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    DWORD written = 0;
    WriteFile(handle, "kept", 4, &written, NULL);
    CloseHandle(handle);
    std::string plain_before = security_text(plain);

    struct {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {plain, ERROR_ALREADY_EXISTS},
        {own, ERROR_ALREADY_EXISTS},
        {file, ERROR_ALREADY_EXISTS},
        {root + L"\\missing\\private", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        std::string label(c.path.begin(), c.path.end());
        SetLastError(0);
        EXPECT_FALSE(create_private_directory(c.path.c_str())) << label;
        EXPECT_EQ(GetLastError(), c.error) << label;
    }
    EXPECT_EQ(security_text(plain), plain_before);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 4u);
    EXPECT_EQ(GetFileAttributesW((root + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(is_owned_by_current_user((root + L"\\missing").c_str()));
    remove_directory_tree(root.c_str());
}

// A SID made from its text, freed with the test.
struct made_sid {
    PSID sid = NULL;
    explicit made_sid(const wchar_t* text)
    {
        EXPECT_TRUE(ConvertStringSidToSidW(text, &sid)) << GetLastError();
    }
    ~made_sid()
    {
        LocalFree(sid);
    }
};

std::string sid_text(PSID sid)
{
    if (sid == NULL) {
        return "(none)";
    }
    wchar_t* text = NULL;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "(invalid)";
    }
    std::string narrow(text, text + wcslen(text));
    LocalFree(text);
    return narrow;
}

// Only a shared service account (LocalService, NetworkService) is replaced,
// and only by an enabled SID of one service: not ALL SERVICES, not a group
// that merely looks alike, not one that is disabled or for deny only.
TEST(PrivateSids, AServicesOwnSidStandsInForASharedServiceAccount)
{
    const DWORD enabled = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER;
    const wchar_t* service = L"S-1-5-80-1111111111-2222222222-3333333333-4044444444-555555555";
    const wchar_t* other_service = L"S-1-5-80-1-2-3-4-5";
    const wchar_t* app_container = L"S-1-15-2-1-2-3-4-5-6-7";
    struct group {
        const wchar_t* sid;
        DWORD attributes;
    };
    const struct {
        const char* label;
        const wchar_t* user;
        std::vector<group> groups;
        const wchar_t* app_container;
        const wchar_t* grantee;  // NULL: the user
    } cases[] = {
        {"LocalService with its service's SID", L"S-1-5-19", {{L"S-1-5-80-0", enabled}, {service, enabled}}, NULL,
         service},
        {"NetworkService with its service's SID", L"S-1-5-20", {{service, enabled}}, NULL, service},
        {"in an AppContainer", L"S-1-5-19", {{service, enabled}}, app_container, service},
        {"the first enabled of several", L"S-1-5-19",
         {{other_service, SE_GROUP_ENABLED_BY_DEFAULT}, {service, enabled}, {other_service, enabled}}, NULL,
         service},
        {"ALL SERVICES only", L"S-1-5-19", {{L"S-1-5-80-0", enabled}}, NULL, NULL},
        {"no groups", L"S-1-5-20", {}, NULL, NULL},
        {"disabled", L"S-1-5-19", {{service, SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER}}, NULL, NULL},
        {"for deny only", L"S-1-5-19", {{service, SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY}}, NULL, NULL},
        {"too few parts", L"S-1-5-19", {{L"S-1-5-80-1-2-3-4", enabled}}, NULL, NULL},
        {"not NT SERVICE", L"S-1-5-19", {{L"S-1-5-82-1-2-3-4-5", enabled}}, NULL, NULL},
        {"a user with a service's SID", L"S-1-5-21-1-2-3-1001", {{service, enabled}}, app_container, NULL},
        {"LocalSystem", L"S-1-5-18", {{service, enabled}}, NULL, NULL},
        {"a virtual account", service, {{other_service, enabled}}, NULL, NULL},
    };
    for (const auto& c : cases) {
        made_sid user(c.user);
        std::vector<std::unique_ptr<made_sid>> group_sids;
        std::vector<SID_AND_ATTRIBUTES> groups;
        for (const group& g : c.groups) {
            group_sids.emplace_back(new made_sid(g.sid));
            groups.push_back({group_sids.back()->sid, g.attributes});
        }
        std::unique_ptr<made_sid> container(c.app_container != NULL ? new made_sid(c.app_container) : NULL);
        PSID container_sid = container ? container->sid : NULL;

        private_sids sids =
            choose_private_sids(user.sid, groups.data(), (DWORD)groups.size(), container_sid);
        std::string expected = sid_text(c.grantee != NULL ? made_sid(c.grantee).sid : user.sid);
        EXPECT_EQ(sid_text(sids.grantee), expected) << c.label;
        EXPECT_EQ(sids.owner_limited, c.grantee != NULL) << c.label;
        EXPECT_EQ(sids.app_container, container_sid) << c.label;
    }
}

// The token's integrity level SID, and whether the token says it is
// elevated, read here on their own.
struct token_level {
    DWORD elevated = 0;
    std::string level;
    DWORD rid = 0;
};

token_level read_token_level()
{
    token_level result;
    HANDLE token = NULL;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD length = 0;
    TOKEN_ELEVATION elevation = {};
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length)) {
        result.elevated = elevation.TokenIsElevated;
    }
    DWORD label[64] = {};
    EXPECT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, label, sizeof label, &length));
    PSID sid = ((TOKEN_MANDATORY_LABEL*)label)->Label.Sid;
    result.level = sid_text(sid);
    result.rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    CloseHandle(token);
    return result;
}

bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL;
}

// An elevated start (Wine runs every process elevated, at High) labels
// every private object at its own level with no write up, inherited by all
// made below; a start that is not elevated gives no SACL at all. The
// descriptor is read as built: Wine keeps no label on a folder.
TEST(PrivateSecurity, AnElevatedStartLabelsAtItsOwnLevel)
{
    token_level token = read_token_level();
    bool elevated = token.elevated != 0 || token.rid >= SECURITY_MANDATORY_HIGH_RID;
    if (running_under_wine()) {
        EXPECT_TRUE(elevated);
        EXPECT_EQ(token.level, "S-1-16-12288");
    }
    private_security security;
    ASSERT_TRUE(build_private_security(&security)) << GetLastError();
    EXPECT_EQ(sid_text(current_integrity_label()), elevated ? token.level : "(none)");

    BOOL present = FALSE, defaulted = FALSE;
    ACL* sacl = NULL;
    ASSERT_TRUE(GetSecurityDescriptorSacl(&security.descriptor, &present, &sacl, &defaulted));
    if (!elevated) {
        EXPECT_FALSE(present);
        return;
    }
    ASSERT_TRUE(present);
    ASSERT_NE(sacl, nullptr);
    EXPECT_FALSE(defaulted);
    ASSERT_EQ(sacl->AceCount, 1u);
    ACE_HEADER* header = NULL;
    ASSERT_TRUE(GetAce(sacl, 0, (void**)&header));
    EXPECT_EQ(header->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(header->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    SYSTEM_MANDATORY_LABEL_ACE* label = (SYSTEM_MANDATORY_LABEL_ACE*)header;
    EXPECT_EQ(label->Mask, (DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
    EXPECT_EQ(sid_text((PSID)&label->SidStart), token.level);
    // Setting it on an open object takes WRITE_OWNER besides WRITE_DAC.
    EXPECT_EQ(private_handle_access(), (DWORD)(WRITE_DAC | WRITE_OWNER));
}

// The DACL beside the label: protected, the owner and the one grantee of a
// user's token (no service SID stands in, no OWNER RIGHTS entry).
TEST(PrivateSecurity, AUsersDescriptorGrantsTheUserAlone)
{
    private_security security;
    ASSERT_TRUE(build_private_security(&security)) << GetLastError();
    ASSERT_EQ(current_service_sid(), nullptr) << "the tests run as a user, not a service";
    PSID owner = NULL;
    BOOL defaulted = FALSE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(&security.descriptor, &owner, &defaulted));
    EXPECT_EQ(sid_text(owner), current_user_sid());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&security.descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    ACL* dacl = NULL;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&security.descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, current_app_container_sid() != NULL ? 2u : 1u);
    ACCESS_ALLOWED_ACE* ace = NULL;
    ASSERT_TRUE(GetAce(dacl, 0, (void**)&ace));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, (DWORD)FILE_ALL_ACCESS);
    EXPECT_EQ(sid_text((PSID)&ace->SidStart), current_user_sid());
}

}  // namespace
