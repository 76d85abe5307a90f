// Whether a volume keeps an elevated start's label: the probe on a file the
// start has just made private, and the label rule the cache then applies
// to the folders it runs from. Whose files count as this start's own.
#include "launcher/windows/access/trust.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/access/private_directory.h"

#include <windows.h>

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool running_under_wine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL;
}

// Wine runs every process elevated, takes the label without complaint and
// never reports one: the probe says "not kept", so the cache asks no label
// of its folders there. Where the label reads back, the folder rule sees it
// too; a folder made without one (CreateDirectoryW's default descriptor)
// has none, and one made private carries the label exactly where it is
// kept.
TEST(LabelProbe, TellsWhetherTheVolumeKeepsTheLabel)
{
    ASSERT_NE(current_integrity_label(), nullptr) << "these tests run elevated (as every process under Wine)";
    std::wstring root = scratch_folder(L"onefile_unit_trust_", L"probe");
    std::wstring lock = root + L"\\onefile-cache.lock";
    HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | private_handle_access(), 0, NULL,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(make_handle_private(file)) << GetLastError();
    bool kept = true;
    ASSERT_TRUE(probe_label_kept(file, &kept)) << GetLastError();
    if (running_under_wine()) {
        EXPECT_FALSE(kept);
    }
    EXPECT_EQ(folder_is_labelled_high(file), kept);
    CloseHandle(file);

    std::wstring plain = root + L"\\plain", labelled = root + L"\\labelled";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), NULL));
    ASSERT_TRUE(create_private_directory(labelled.c_str())) << GetLastError();
    const struct {
        const std::wstring& path;
        bool labelled;
    } folders[] = {
        {plain, false},
        {labelled, kept},
    };
    for (const auto& f : folders) {
        HANDLE folder = open_folder_itself(f.path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, false);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(folder_is_labelled_high(folder), f.labelled) << std::string(f.path.begin(), f.path.end());
        CloseHandle(folder);
    }
    remove_directory_tree(root.c_str());
}

// The cache's rule for the folder a start runs from: an elevated start on a
// volume that keeps labels (label required) never takes a folder without the
// High label, such as one a start that was not elevated made (a plain
// folder of the user's here), and so never runs what the user's other
// programs could have changed; a start without that need takes any folder
// of the user's. Under Wine, which keeps no label, a private folder's label
// is not seen either, and the probe above keeps the rule off there.
TEST(LabelRule, AnElevatedStartRefusesAFolderMadeWithoutElevation)
{
    std::wstring root = scratch_folder(L"onefile_unit_trust_", L"fits");
    std::wstring lock = root + L"\\onefile-cache.lock";
    HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | private_handle_access(), 0, NULL,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(make_handle_private(file)) << GetLastError();
    bool kept = false;
    ASSERT_TRUE(probe_label_kept(file, &kept)) << GetLastError();
    CloseHandle(file);

    std::wstring unelevated = root + L"\\made-unelevated", elevated = root + L"\\made-elevated";
    ASSERT_TRUE(CreateDirectoryW(unelevated.c_str(), NULL));
    ASSERT_TRUE(create_private_directory(elevated.c_str())) << GetLastError();
    const struct {
        const std::wstring& path;
        bool label_required;
        bool fits;
    } cases[] = {
        {unelevated, false, true},
        {unelevated, true, false},
        {elevated, false, true},
        {elevated, true, kept},
    };
    for (const auto& c : cases) {
        HANDLE folder = open_folder_itself(c.path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, false);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(folder_fits_start(folder, c.label_required), c.fits)
            << std::string(c.path.begin(), c.path.end()) << " label required: " << c.label_required;
        CloseHandle(folder);
    }
    remove_directory_tree(root.c_str());
}

struct well_known_sid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    explicit well_known_sid(WELL_KNOWN_SID_TYPE type)
    {
        DWORD size = sizeof bytes;
        EXPECT_TRUE(CreateWellKnownSid(type, NULL, bytes, &size)) << GetLastError();
    }
    PSID sid() { return bytes; }
};

// The owner a per-run folder and its mark must have for the folder waiter
// and the sweep: the user's; for an elevated start also the Administrators
// group, which its token gives what it makes. Wine shows every file of the
// Unix user as the user's and any other as another SID, never the group,
// so the rule is decided here on SIDs alone.
TEST(OwnerRule, TheUserAndForAnElevatedStartTheAdministrators)
{
    PSID user = current_user_sid();
    ASSERT_NE(user, nullptr);
    well_known_sid administrators(WinBuiltinAdministratorsSid), system(WinLocalSystemSid),
        users(WinBuiltinUsersSid), anonymous(WinAnonymousSid), everyone(WinWorldSid);
    // Another user of the same machine: the user's SID with another last
    // part.
    BYTE other_bytes[SECURITY_MAX_SID_SIZE];
    ASSERT_TRUE(CopySid(sizeof other_bytes, other_bytes, user));
    PSID other = other_bytes;
    *GetSidSubAuthority(other, *GetSidSubAuthorityCount(other) - 1) += 1;
    const struct {
        const char* what;
        PSID owner;
        bool elevated;
        bool ours;
    } cases[] = {
        {"the user", user, false, true},
        {"the user, elevated", user, true, true},
        {"Administrators", administrators.sid(), false, false},
        {"Administrators, elevated", administrators.sid(), true, true},
        {"SYSTEM, elevated", system.sid(), true, false},
        {"Users, elevated", users.sid(), true, false},
        {"anonymous, elevated", anonymous.sid(), true, false},
        {"everyone, elevated", everyone.sid(), true, false},
        {"another user", other, false, false},
        {"another user, elevated", other, true, false},
        {"no owner, elevated", nullptr, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owner_is_ours(c.owner, user, c.elevated), c.ours) << c.what;
    }
}

}  // namespace
