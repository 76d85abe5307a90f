// The splash screen inside one process: the decoded picture's exact bytes
// (this program carries resource 28, see splash_test.rc), the window's place
// for pictures around the size of the work area, the feedback file's life,
// and no splash at all when its window cannot be created. Runs under Xvfb
// (with_xvfb.sh), since Wine creates no window without an X display.
#include "launcher/windows/splash/image.h"
#include "launcher/windows/splash/window.h"
#include "launcher/windows/base/state.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <wincodec.h>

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

TEST(SplashImage, TwoByOnePictureBecomesTopDownPremultipliedBgra)
{
    HBITMAP bitmap = load_splash_image();
    ASSERT_NE(bitmap, (HBITMAP)NULL);
    DIBSECTION section = {};
    ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), (int)sizeof section);
    EXPECT_EQ(section.dsBm.bmWidth, 2);
    EXPECT_EQ(section.dsBm.bmHeight, 1);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(section.dsBm.bmWidthBytes, 8);
    EXPECT_EQ(section.dsBmih.biCompression, (DWORD)BI_RGB);
    ASSERT_NE(section.dsBm.bmBits, nullptr);
    const unsigned char expected[8] = {0x30, 0x20, 0x10, 0xFF, 10, 30, 50, 51};
    EXPECT_EQ(memcmp(section.dsBm.bmBits, expected, 8), 0)
        << ::testing::PrintToString(std::vector<unsigned char>((unsigned char*)section.dsBm.bmBits,
                                                               (unsigned char*)section.dsBm.bmBits + 8));
    // The main thread's apartment is left initialised.
    HRESULT again = CoInitialize(NULL);
    EXPECT_EQ(again, S_FALSE);
    CoUninitialize();
    DeleteObject(bitmap);
}

// A stand-in for the PNG decoder, registered for this process under the
// decoder's class id. It passes the work to a real PNG decoder but fails or
// reports the frame count as a case says, and it keeps a reference of its
// own to the stream it is given, so a test can see whether the loader let go
// of the stream and of the decoder on the way out.
const CLSID png_decoder2_class = {0xE018945B, 0xAA86, 0x4008, {0x9B, 0xD4, 0x67, 0x77, 0xA1, 0xE4, 0x0C, 0x11}};
const IID unknown_iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID class_factory_iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID bitmap_decoder_iid = {0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};

struct DecoderScript {
    const char* name;
    HRESULT initialize;
    HRESULT frame_count_result;
    UINT frame_count;
    HRESULT get_frame;
    bool gives_bitmap;
};

struct ScriptedDecoder final : IWICBitmapDecoder {
    LONG references = 1;
    IWICBitmapDecoder* real = NULL;
    DecoderScript script = {};
    IStream* stream = NULL;
    bool* released = NULL;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, unknown_iid) || IsEqualGUID(iid, bitmap_decoder_iid)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            *released = true;
            real->Release();
        }
        return (ULONG)left;
    }
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* s, DWORD* c) override { return real->QueryCapability(s, c); }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* given, WICDecodeOptions options) override
    {
        given->AddRef();
        stream = given;
        return FAILED(script.initialize) ? script.initialize : real->Initialize(given, options);
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* f) override { return real->GetContainerFormat(f); }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** i) override { return real->GetDecoderInfo(i); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return real->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** r) override
    {
        return real->GetMetadataQueryReader(r);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** p) override { return real->GetPreview(p); }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT n, IWICColorContext** c, UINT* a) override
    {
        return real->GetColorContexts(n, c, a);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** t) override { return real->GetThumbnail(t); }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        *count = script.frame_count;
        return script.frame_count_result;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        return FAILED(script.get_frame) ? script.get_frame : real->GetFrame(index, frame);
    }
};

struct ScriptedDecoderFactory final : IClassFactory {
    ScriptedDecoder* next = NULL;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, unknown_iid) || IsEqualGUID(iid, class_factory_iid)) {
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = NULL;
        if (outer != NULL || next == NULL) {
            return E_FAIL;
        }
        HRESULT result = next->QueryInterface(iid, out);
        next->Release();
        next = NULL;
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(SplashImage, EveryDecoderFailureGivesNoPictureAndReleasesDecoderAndStream)
{
    const DecoderScript scripts[] = {
        {"not a PNG", WINCODEC_ERR_UNKNOWNIMAGEFORMAT, S_OK, 1, S_OK, false},
        {"frame count fails", S_OK, E_FAIL, 1, S_OK, false},
        {"no frame", S_OK, S_OK, 0, S_OK, false},
        {"two frames", S_OK, S_OK, 2, S_OK, false},
        {"frame fails", S_OK, S_OK, 1, E_FAIL, false},
        {"one frame", S_OK, S_OK, 1, S_OK, true},
    };
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    for (const DecoderScript& script : scripts) {
        SCOPED_TRACE(script.name);
        bool released = false;
        ScriptedDecoder* decoder = new ScriptedDecoder;
        decoder->script = script;
        decoder->released = &released;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(png_decoder2_class, NULL, CLSCTX_INPROC_SERVER, bitmap_decoder_iid,
                                               (void**)&decoder->real)));
        ScriptedDecoderFactory factory;
        factory.next = decoder;
        DWORD cookie = 0;
        ASSERT_TRUE(SUCCEEDED(
            CoRegisterClassObject(png_decoder2_class, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)));
        HBITMAP bitmap = load_splash_image();
        CoRevokeClassObject(cookie);

        EXPECT_EQ(bitmap != NULL, script.gives_bitmap);
        ASSERT_EQ(factory.next, nullptr) << "the loader did not create the decoder";
        EXPECT_TRUE(released) << "decoder still referenced";
        ASSERT_NE(decoder->stream, nullptr);
        EXPECT_EQ(decoder->stream->Release(), 0u) << "stream still referenced";
        if (released) {
            delete decoder;
        }
        if (bitmap != NULL) {
            DeleteObject(bitmap);
        }
    }
    CoUninitialize();
}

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
