#include "launcher/windows/splash/window.h"

#include "format/resource_ids.h"
#include "format/run_names.h"
#include "format/splash_settings.h"
#include "launcher/windows/package/resources.h"

#include "launcher/common/path_tokens.h"
#include "launcher/windows/process_tree/process_tree.h"
#include "launcher/windows/splash/feedback_end.h"
#include "launcher/windows/splash/image.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/base/strings.h"
#include "launcher/windows/system/paths.h"
#include "launcher/windows/tree_walk/remove_tree.h"
#include "launcher/windows/access/private_directory.h"
#include "launcher/windows/system/templates.h"

#include <shlwapi.h>

#include <string.h>

static const wchar_t feedback_template[] = L"" ONEFILE_TEMP_TOKEN "\\" ONEFILE_FEEDBACK_FILE_TEMPLATE;

// Packed --splash-until window (resource 33): the program's first visible
// window also ends the splash.
static bool until_program_window;

// The name of the file an open handle reached, and the name it should have.
static wchar_t reached_path[path_capacity];
static wchar_t expected_path[path_capacity];

// Whether the open handle is the file at path itself, not one a link at path
// leads to. Wine opens what a Unix symbolic link points to even when asked
// for the link itself and shows no reparse point on it; the final name of
// the handle still tells. The folder's final name is compared rather than
// the path as written, so that a temporary folder reached through a link or
// a short name of its own still matches.
static bool handle_is_at_path(HANDLE file, const wchar_t* path)
{
    DWORD length = GetFinalPathNameByHandleW(file, reached_path, path_capacity, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= path_capacity) {
        return false;
    }
    const wchar_t* name = split_folder_path(expected_path, path);
    if (name == NULL) {
        return false;
    }
    HANDLE folder = CreateFileW(expected_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    length = GetFinalPathNameByHandleW(folder, expected_path, path_capacity, FILE_NAME_NORMALIZED);
    CloseHandle(folder);
    if (length == 0 || length >= path_capacity - wcslen(name)) {
        return false;
    }
    // A drive's root ends in a backslash already.
    append_wide(expected_path, expected_path[length - 1] == L'\\' ? name + 1 : name, path_capacity);
    return CompareStringOrdinal(reached_path, -1, expected_path, -1, TRUE) == CSTR_EQUAL;
}

// A leftover that is replaced: a plain disk file of the current user's, with
// one name, the one at path. A hard link's other name may be a file of
// anyone's; a file another user made there (where other users can write
// to the temporary folder) is theirs, not ours to delete, and one the
// child could not delete would keep the splash up for the whole run.
// Windows makes a file's creator its owner, so the owner tells who planted
// it.
static bool is_reusable_leftover(HANDLE file, const wchar_t* path)
{
    if (!is_handle_owned_by_current_user(file)) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)) {
        return false;
    }
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return (information.dwFileAttributes & not_plain) == 0 && information.nNumberOfLinks == 1 &&
           handle_is_at_path(file, path);
}

// A leftover at the feedback file's name goes if it is a plain file of
// ours; it is opened without following a link at the name, judged, and
// deleted through that handle (a read-only one too: delete_by_handle may
// need to clear the attribute first).
static bool remove_leftover(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool removed = is_reusable_leftover(file, path) && delete_by_handle(file);
    CloseHandle(file);
    return removed;
}

// The feedback file lives at a name anyone who can write to the temporary
// folder can predict. It is always made new, with the current user as its
// owner and a DACL for the user alone: a launcher started elevated would
// otherwise give it the Administrators group as owner, and the child (the
// same user) may still delete it. A file already at the name is deleted
// first if it is a plain file of ours (a leftover of an earlier start with
// this process id), and the new one made in its place; anything else there
// (a link, a directory, a file with more names, another user's file, or a
// leftover that cannot go) is left as it is, and there is no feedback file,
// as when it cannot be made at all. True when the file at path is ours to
// share with the child.
static bool create_feedback_file(const wchar_t* path)
{
    private_security security;
    if (!build_private_security(&security)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &security.descriptor, FALSE};
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL;
    HANDLE file =
        CreateFileW(path, access, FILE_SHARE_WRITE, &attributes, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && remove_leftover(path)) {
        file = CreateFileW(path, access, FILE_SHARE_WRITE, &attributes, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                           NULL);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // NTFS gives a file made at a name deleted moments before (15 s by
    // default) the deleted file's creation time ("tunnelling"); the sweep
    // of later starts judges the file's age by that time, so it is set to
    // now.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, &now, NULL, NULL);
    // Known by its identity at the end of the run (feedback_end.h).
    keep_feedback_file_identity(file);
    CloseHandle(file);
    return true;
}

HWND show_splash_window(HBITMAP bitmap)
{
    WNDCLASSA window_class;
    memset(&window_class, 0, sizeof window_class);
    window_class.style = 0;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = NULL;
    window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    window_class.lpszClassName = "Splash";
    RegisterClassA(&window_class);

    // No display, a service's desktop, a desktop heap used up: the splash
    // is a courtesy, and without its window the program starts all the same.
    HWND splash_window = CreateWindowExA(WS_EX_LAYERED, "Splash", NULL, WS_POPUP | WS_VISIBLE | 0x80, 0, 0, 0,
                                         0, NULL, NULL, NULL, NULL);
    if (splash_window == NULL) {
        return NULL;
    }

    BITMAP picture;
    memset(&picture, 0, sizeof picture);
    GetObjectA(bitmap, sizeof picture, &picture);
    LONG width = picture.bmWidth;
    LONG height = picture.bmHeight;

    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor_info;
    memset(&monitor_info, 0, sizeof monitor_info);
    monitor_info.cbSize = sizeof monitor_info;
    GetMonitorInfoA(monitor, &monitor_info);
    const RECT& work = monitor_info.rcWork;
    // Signed arithmetic, truncating toward zero: a picture wider than the
    // work area gets a negative offset.
    POINT position = {work.left + (work.right - work.left - width) / 2,
                      work.top + (work.bottom - work.top - height) / 2};
    SIZE size = {width, height};

    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ replaced = SelectObject(memory, bitmap);
    POINT source = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(splash_window, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA);
    SelectObject(memory, replaced);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return splash_window;
}

// Resource 33, when the package has one this launcher reads; any other
// keeps the default end.
static bool read_until_program_window()
{
    package_resource resource;
    onefile::splash_until until;
    return find_package_resource(onefile::splash_settings_resource_id, &resource) && resource.bytes != NULL &&
           onefile::read_splash_settings(resource.bytes, resource.size, &until) &&
           until == onefile::splash_until_window;
}

void start_splash_screen()
{
    HBITMAP bitmap = load_splash_image();
    if (bitmap == NULL) {
        return;
    }
    launcher_state.splash_window = show_splash_window(bitmap);
    if (launcher_state.splash_window == NULL) {
        // No feedback file either: nothing waits on one.
        DeleteObject(bitmap);
        return;
    }
    until_program_window = read_until_program_window();
    if (!expand_path_template(launcher_state.splash_feedback_path, feedback_template, path_capacity)) {
        return;
    }
    // Without a usable feedback file the splash does not wait on the name:
    // something the child cannot delete could stand there. The first check
    // after the child's start takes the window down, as when the child
    // deletes the file at once.
    if (!create_feedback_file(launcher_state.splash_feedback_path)) {
        launcher_state.splash_feedback_path[0] = 0;
    }
    launcher_state.splash_active = true;
}

void check_splash_feedback()
{
    if (!launcher_state.splash_active) {
        return;
    }
    if (launcher_state.splash_feedback_path[0] != 0 && PathFileExistsW(launcher_state.splash_feedback_path) &&
        !(until_program_window && process_tree_shows_window(launcher_state.child_process))) {
        return;
    }
    close_splash_screen();
}

void close_splash_screen()
{
    if (launcher_state.splash_window != NULL) {
        // Only the thread that made a window can destroy it, and asking
        // that thread (the main one, which pumps no messages) would wait
        // for ever: from any other thread the splash stays.
        if (GetWindowThreadProcessId(launcher_state.splash_window, NULL) != GetCurrentThreadId()) {
            return;
        }
        // The window had the focus; under Wine on an X display without a
        // window manager this call waits up to 2 s for one before it returns.
        DestroyWindow(launcher_state.splash_window);
        launcher_state.splash_window = NULL;
    }
    launcher_state.splash_active = false;
}
