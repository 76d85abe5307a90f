// Owner-only directories: who may use a new one, what counts as already
// there, and whose a path is.
#include "launcher/tree_walk/remove_tree.h"
#include "launcher/unpack_folder/private_directory.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring scratch_folder(const wchar_t* name)
{
    return ::scratch_folder(L"onefile_unit_private_", name);
}

// Owner and DACL as the system reports them, in SDDL.
std::string security_text(const std::wstring& path)
{
    // Only the owner and the DACL are asked for, so the SDDL holds just "O:" and "D:" parts and no
    // group or SACL.
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    // The descriptor comes back allocated by the system, which is why it is released with
    // LocalFree once the text is made.
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, NULL, NULL, NULL, NULL, &descriptor),
              (DWORD)ERROR_SUCCESS);
    wchar_t* text = NULL;
    EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, wanted, &text,
                                                                     NULL));
    std::string narrow;
    // The NULL test stops the loop at once if the conversion failed, giving an empty string. Each
    // UTF-16 unit is cast to char, which keeps SDDL text intact since it is ASCII.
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
    // 64 DWORDs give 256 aligned bytes, room for the TOKEN_USER header and a SID of at most 68
    // bytes.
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
    // rfind from position 0 matches only at the start, so the owner must be the user's SID and the
    // DACL must follow it at once.
    EXPECT_EQ(sddl.rfind("O:" + user + "D:", 0), 0u) << sddl;
    // An ACE ending in ";FA;;;<sid>)" grants full file access to that SID.
    EXPECT_NE(sddl.find(";FA;;;" + user + ")"), std::string::npos) << sddl;
    // Everyone, Users, Authenticated Users, Guests, Interactive.
    for (const char* other : {";;;WD)", ";;;BU)", ";;;AU)", ";;;BG)", ";;;IU)"}) {
        // Each suffix matches an ACE for that group whatever rights it carries, so any entry for
        // one fails the test.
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
    // The snapshot lets the check after the loop show that the refused call left the existing
    // directory's descriptor as it was.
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
        // Clearing the last error first means the code checked below can only have come from this
        // call.
        SetLastError(0);
        EXPECT_FALSE(create_private_directory(c.path.c_str())) << label;
        EXPECT_EQ(GetLastError(), c.error) << label;
    }
    EXPECT_EQ(security_text(plain), plain_before);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    // Four bytes still there show the file was neither truncated nor replaced.
    EXPECT_EQ(data.nFileSizeLow, 4u);
    // The missing parent is still absent, so the refused call made no folders on the way.
    EXPECT_EQ(GetFileAttributesW((root + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(is_owned_by_current_user((root + L"\\missing").c_str()));
    remove_directory_tree(root.c_str());
}

}  // namespace
