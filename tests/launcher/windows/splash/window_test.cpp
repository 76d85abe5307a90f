// The splash window inside one process (this program carries resource 28,
// see splash_test.rc): its place for pictures around the size of the work
// area, the feedback file's life, and no splash at all when its window
// cannot be created. Runs under Xvfb (with_xvfb.sh), since Wine creates no
// window without an X display.
#include "launcher/windows/splash/feedback_end.h"
#include "launcher/windows/splash/window.h"
#include "launcher/windows/base/state.h"

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>

#include <stdio.h>
#include <stdlib.h>

namespace {

HBITMAP opaque_bitmap(LONG width, LONG height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = NULL;
    HBITMAP bitmap = CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
    if (bitmap != NULL) {
        memset(pixels, 0xFF, (size_t)width * height * 4);
    }
    return bitmap;
}

RECT work_area()
{
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

std::wstring feedback_path()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    while (length > 0 && temp[length - 1] == L'\\') {
        temp[--length] = 0;
    }
    return std::wstring(temp) + L"\\onefile_" + std::to_wstring(GetCurrentProcessId()) +
           L"_splash_feedback.tmp";
}

bool file_exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Puts the splash fields back to their start values, taking down a window
// a test left.
struct SplashStateReset {
    ~SplashStateReset()
    {
        if (launcher_state.splash_window != NULL) {
            DestroyWindow(launcher_state.splash_window);
        }
        launcher_state.splash_window = NULL;
        launcher_state.splash_active = false;
        launcher_state.splash_feedback_path[0] = 0;
    }
};

// A picture around the size of the work area: the offset from the work
// area's corner truncates toward zero, so it turns negative only once the
// picture is wider (higher) than the work area by 2 or more.
TEST(SplashWindow, CentredInTheWorkAreaWithTruncatingDivision)
{
    struct Case {
        LONG extra_width, extra_height, expected_dx, expected_dy;
    };
    const Case cases[] = {
        {3, 0, -1, 0},   // -3 / 2 is -1, not -2
        {1, 1, 0, 0},    // -1 / 2 is 0
        {-1, -3, 0, 1},  // 1 / 2 is 0, 3 / 2 is 1
        {200, 2, -100, -1},
    };
    RECT work = work_area();
    ASSERT_GT(work.right - work.left, 0);
    for (const Case& c : cases) {
        LONG width = work.right - work.left + c.extra_width;
        LONG height = work.bottom - work.top + c.extra_height;
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        HBITMAP bitmap = opaque_bitmap(width, height);
        ASSERT_NE(bitmap, (HBITMAP)NULL);
        HWND window = show_splash_window(bitmap);
        RECT rect = {};
        GetWindowRect(window, &rect);
        EXPECT_EQ(rect.left, work.left + c.expected_dx);
        EXPECT_EQ(rect.top, work.top + c.expected_dy);
        EXPECT_EQ(rect.right - rect.left, width);
        EXPECT_EQ(rect.bottom - rect.top, height);
        char class_name[16] = "";
        GetClassNameA(window, class_name, sizeof class_name);
        EXPECT_STREQ(class_name, "Splash");
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
        // The windows stay until the process ends: under Wine without a
        // window manager each DestroyWindow waits 2 s for one.
    }
}

TEST(SplashFeedback, StaleFileIsEmptiedAndItsRemovalEndsTheSplashForGood)
{
    SplashStateReset reset;
    std::wstring path = feedback_path();
    HANDLE stale = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(stale, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(stale, "stale", 5, &written, NULL);
    CloseHandle(stale);

    start_splash_screen();
    HWND window = launcher_state.splash_window;
    ASSERT_TRUE(IsWindow(window));
    EXPECT_TRUE(launcher_state.splash_active);
    EXPECT_EQ(path, launcher_state.splash_feedback_path);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 0u);

    check_splash_feedback();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(launcher_state.splash_active);

    ASSERT_TRUE(DeleteFileW(path.c_str()));
    check_splash_feedback();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(launcher_state.splash_window, (HWND)NULL);
    EXPECT_FALSE(launcher_state.splash_active);

    // A file of that name made later brings nothing back.
    HANDLE again = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(again);
    check_splash_feedback();
    EXPECT_FALSE(launcher_state.splash_active);
    EXPECT_EQ(launcher_state.splash_window, (HWND)NULL);
    DeleteFileW(path.c_str());
}

unsigned long long filetime_ticks(const FILETIME& time)
{
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// A leftover of an earlier start with this process id is not reused but
// replaced: the feedback file is new (its creation time is now, even where
// NTFS would hand a file made at a name just deleted the old file's, and
// the leftover's hidden attribute is gone), and the current user owns it,
// also when the launcher runs elevated. Wine derives a file's creation
// time from its other times, so there only the attribute tells a new file
// from the leftover emptied.
TEST(SplashFeedback, ALeftoverIsReplacedByANewFileOfTheUsers)
{
    SplashStateReset reset;
    std::wstring path = feedback_path();
    const unsigned long long day = 864000000000ull;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long old_ticks = filetime_ticks(now) - 2 * day;
    FILETIME old = {(DWORD)old_ticks, (DWORD)(old_ticks >> 32)};
    DeleteFileW(path.c_str());
    HANDLE stale = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, NULL);
    ASSERT_NE(stale, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(stale, "stale", 5, &written, NULL);
    ASSERT_TRUE(SetFileTime(stale, &old, &old, &old));
    CloseHandle(stale);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    ASSERT_EQ(filetime_ticks(data.ftCreationTime), old_ticks) << "the leftover's creation time was not set";
    ASSERT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) << "the leftover's attribute was not set";

    start_splash_screen();
    EXPECT_EQ(path, launcher_state.splash_feedback_path);
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 0u);
    EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) << "the leftover, emptied";
    GetSystemTimeAsFileTime(&now);
    long long age = (long long)(filetime_ticks(now) - filetime_ticks(data.ftCreationTime));
    EXPECT_LT(age, 5 * 10000000ll) << "creation time " << filetime_ticks(data.ftCreationTime);
    EXPECT_GT(age, -5 * 10000000ll) << "creation time " << filetime_ticks(data.ftCreationTime);

    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL,
                                    NULL, &descriptor),
              (DWORD)ERROR_SUCCESS);
    HANDLE token = NULL;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(owner, ((TOKEN_USER*)user)->User.Sid));
    LocalFree(descriptor);
    DeleteFileW(path.c_str());
}

std::string contents(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return "(none)";
    }
    char bytes[64];
    DWORD read = 0;
    ReadFile(file, bytes, sizeof bytes, &read, NULL);
    CloseHandle(file);
    return std::string(bytes, read);
}

// The end of the run deletes the feedback file only while it is the one the
// launcher made. Someone else's file at the name, put there after the
// program deleted the launcher's, stays: it is made before that deletion
// and moved into place, so that it is another file for certain (Wine's file
// index is the inode, which a file made later may get again).
TEST(SplashFeedback, TheEndOfTheRunDeletesOnlyTheFileTheLauncherMade)
{
    enum What { left_by_the_program, deleted_by_the_program, another_file_put_there };
    struct Case {
        const char* name;
        What what;
        const char* left;
    };
    const Case cases[] = {
        {"the program left it: it goes", left_by_the_program, "(none)"},
        {"the program deleted it: nothing to do", deleted_by_the_program, "(none)"},
        {"another file at the name: it stays", another_file_put_there, "someone else's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplashStateReset reset;
        std::wstring path = feedback_path();
        std::wstring other = path + L".other";
        DeleteFileW(path.c_str());
        HANDLE made = CreateFileW(other.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(made, "someone else's", 14, &written, NULL);
        CloseHandle(made);

        start_splash_screen();
        ASSERT_TRUE(file_exists(path));
        if (c.what != left_by_the_program) {
            ASSERT_TRUE(DeleteFileW(path.c_str()));
        }
        if (c.what == another_file_put_there) {
            ASSERT_TRUE(MoveFileW(other.c_str(), path.c_str()));
        }
        remove_own_feedback_file();
        EXPECT_EQ(contents(path), c.left);
        DeleteFileW(path.c_str());
        DeleteFileW(other.c_str());
    }
}

TEST(SplashFeedback, FileThatCannotBeCreatedEndsTheSplashAtTheFirstCheck)
{
    SplashStateReset reset;
    wchar_t saved_tmp[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", L"C:\\onefile-no-such-folder\\");
    start_splash_screen();
    SetEnvironmentVariableW(L"TMP", saved_tmp[0] != 0 ? saved_tmp : NULL);

    HWND window = launcher_state.splash_window;
    ASSERT_TRUE(IsWindow(window));
    EXPECT_TRUE(launcher_state.splash_active);
    EXPECT_FALSE(file_exists(launcher_state.splash_feedback_path));
    check_splash_feedback();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(launcher_state.splash_active);
}

// A window procedure that refuses to create the window.
LRESULT CALLBACK refuse_creation(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        return FALSE;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

TEST(SplashWindowDeathTest, WindowThatCannotBeCreatedGivesNoSplashAndNoFeedbackFile)
{
    HBITMAP bitmap = opaque_bitmap(4, 4);
    ASSERT_NE(bitmap, (HBITMAP)NULL);
    // "Splash" is taken by a class whose windows never get made, so the
    // splash's own registration fails and CreateWindowExA gives no window.
    // In a process of its own: the windows of the tests above keep the
    // class of this one registered. What it found is its last line.
    EXPECT_EXIT(
        {
            WNDCLASSA refusing = {};
            refusing.lpfnWndProc = refuse_creation;
            refusing.lpszClassName = "Splash";
            RegisterClassA(&refusing);
            HWND shown = show_splash_window(bitmap);
            start_splash_screen();
            // Nothing to take down, and no check finds anything to do.
            check_splash_feedback();
            close_splash_screen();
            fprintf(stderr, "window %d %d, active %d, feedback file %d\n", shown != NULL,
                    launcher_state.splash_window != NULL, launcher_state.splash_active,
                    file_exists(feedback_path()));
            exit(0);
        },
        ::testing::ExitedWithCode(0), "window 0 0, active 0, feedback file 0");
}

}  // namespace
