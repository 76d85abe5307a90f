// A fresh, empty folder under the temporary directory for one unit test.
#pragma once

#include "launcher/windows/tree_walk/remove_tree.h"

#include <windows.h>

#include <string>

inline std::wstring scratch_folder(const wchar_t* prefix, const wchar_t* name)
{
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp, length) + prefix + name + L"_" + std::to_wstring(GetCurrentProcessId());
    // Wine reuses process ids: whatever an interrupted run left goes first.
    remove_directory_tree(path.c_str());
    CreateDirectoryW(path.c_str(), NULL);
    return path;
}
