#include "launcher/windows/unpack_progress/unpack_progress.h"

#include "format/attached_data.h"
#include "format/frame_index.h"
#include "format/resource_ids.h"
#include "format/unpack_progress.h"
#include "launcher/common/progress_text.h"
#include "launcher/windows/base/state.h"
#include "launcher/windows/package/resources.h"
#include "launcher/windows/unpack_progress/console_line.h"
#include "launcher/windows/unpack_progress/progress_windows.h"

#include <windows.h>
#include <zstd.h>

// The display's thread gets this long to take its window down and end; a
// display that hangs never holds the program's start up for longer.
static const DWORD display_end_bound_ms = 5000;

enum progress_display {
    display_none,
    display_splash_bar,
    display_window,
};

struct unpack_progress_record {
    progress_display display;
    bool console_line;
    HANDLE unpacking_done;  // manual-reset event, set by end_unpack_progress
    HANDLE thread;
};
static unpack_progress_record progress;

// Resource 37, when the package has one this launcher reads; any other
// keeps the default.
static onefile::unpack_progress packed_mode()
{
    package_resource resource;
    onefile::unpack_progress mode = onefile::unpack_progress_auto;
    if (find_package_resource(onefile::unpack_progress_resource_id, &resource) && resource.bytes != NULL &&
        onefile::read_unpack_progress(resource.bytes, resource.size, &mode)) {
        return mode;
    }
    return onefile::unpack_progress_auto;
}

// The windowed stub is the same code as the console one, linked for the
// GUI subsystem: its own image's headers tell which this is.
static bool is_windowed_stub()
{
    const unsigned char* image = (const unsigned char*)GetModuleHandleW(NULL);
    const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image;
    const IMAGE_NT_HEADERS* headers = (const IMAGE_NT_HEADERS*)(image + dos->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

// The record stream's whole length: the frame index says it; a package
// without one holds a single frame whose content size says it. 0 (unknown)
// when neither can be read.
static uint64_t record_stream_length()
{
    package_resource attached;
    if (!find_package_resource(onefile::attached_data_resource_id, &attached) || attached.bytes == NULL ||
        attached.size < onefile::attached_header_size + onefile::attached_trailer_size) {
        return 0;
    }
    package_resource index;
    onefile::frame_index_view frames;
    if (find_package_resource(onefile::frame_index_resource_id, &index) && index.bytes != NULL &&
        onefile::read_frame_index(index.bytes, index.size, attached.size, &frames)) {
        return frames.stream_length;
    }
    const unsigned char* first = attached.bytes + onefile::attached_header_size;
    size_t length = attached.size - onefile::attached_header_size;
    size_t frame = ZSTD_findFrameCompressedSize(first, length);
    unsigned long long content = ZSTD_getFrameContentSize(first, length);
    if (ZSTD_isError(frame) || frame + onefile::attached_trailer_size != length ||
        content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR) {
        return 0;
    }
    return content;
}

static DWORD WINAPI progress_thread(void*)
{
    if (WaitForSingleObject(progress.unpacking_done, onefile::unpack_progress_delay_ms) != WAIT_TIMEOUT) {
        return 0;
    }
    HWND window = NULL;
    if (progress.display == display_splash_bar) {
        window = show_splash_bar(launcher_state.splash_window);
    } else if (progress.display == display_window) {
        window = show_progress_window();
    }
    DWORD period = progress.console_line ? onefile::unpack_line_period_ms : onefile::unpack_window_period_ms;
    ULONGLONG next_draw = 0;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= next_draw) {
            next_draw = now + period;
            if (progress.console_line) {
                draw_console_line();
            }
            if (window != NULL) {
                InvalidateRect(window, NULL, FALSE);
            }
        }
        DWORD wait = (DWORD)(next_draw - now);
        if (MsgWaitForMultipleObjects(1, &progress.unpacking_done, FALSE, wait, QS_ALLINPUT) == WAIT_OBJECT_0) {
            break;
        }
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (window != NULL) {
        DestroyWindow(window);
    }
    if (progress.console_line) {
        wipe_console_line();
    }
    return 0;
}

void start_unpack_progress()
{
    onefile::unpack_progress mode = packed_mode();
    if (mode == onefile::unpack_progress_off) {
        return;
    }
    bool windowed = is_windowed_stub();
    if (launcher_state.splash_window != NULL) {
        progress.display = display_splash_bar;
    } else if (windowed) {
        progress.display = display_window;
    }
    progress.console_line = mode == onefile::unpack_progress_line && !windowed && console_line_possible();
    if (progress.display == display_none && !progress.console_line) {
        return;
    }
    launcher_state.unpack_total = record_stream_length();
    progress.unpacking_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (progress.unpacking_done == NULL) {
        return;
    }
    // A courtesy: without its thread the start goes on without it.
    progress.thread = CreateThread(NULL, 64 * 1024, progress_thread, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
}

void end_unpack_progress()
{
    // Also called on the way to a fatal line, from whichever thread meets
    // it first: only one of them ends the display.
    HANDLE thread = (HANDLE)InterlockedExchangePointer((PVOID volatile*)&progress.thread, NULL);
    if (thread == NULL) {
        return;
    }
    SetEvent(progress.unpacking_done);
    WaitForSingleObject(thread, display_end_bound_ms);
    CloseHandle(thread);
}
