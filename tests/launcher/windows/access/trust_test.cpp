// Whether a volume keeps an elevated start's label: the probe on a file the
// start has just made private, and the label rule the cache then applies
// to the folders it runs from.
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

}  // namespace
