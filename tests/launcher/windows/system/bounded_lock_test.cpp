// The bounded lock a handler takes: free at once, given up after its bound
// while held, and taken as soon as the holder lets go within it.
#include "launcher/windows/system/bounded_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

SRWLOCK held_lock = SRWLOCK_INIT;

struct holder {
    DWORD hold_ms;
    HANDLE taken;
};

DWORD WINAPI hold_for(void* parameter)
{
    holder* h = (holder*)parameter;
    AcquireSRWLockExclusive(&held_lock);
    SetEvent(h->taken);
    Sleep(h->hold_ms);
    ReleaseSRWLockExclusive(&held_lock);
    return 0;
}

TEST(BoundedLock, WaitsNoLongerThanItsBound)
{
    struct Case {
        DWORD hold_ms;  // 0: nobody holds it
        DWORD wait_ms;
        bool taken;
        DWORD at_least_ms, at_most_ms;
    };
    const Case cases[] = {
        {0, 1000, true, 0, 200},
        {3000, 500, false, 450, 2500},   // given up, long before the holder lets go
        {300, 5000, true, 250, 3000},    // taken once it is let go
    };
    for (const Case& c : cases) {
        holder h = {c.hold_ms, CreateEventW(NULL, TRUE, FALSE, NULL)};
        HANDLE thread = NULL;
        if (c.hold_ms > 0) {
            thread = CreateThread(NULL, 0, hold_for, &h, 0, NULL);
            ASSERT_EQ(WaitForSingleObject(h.taken, 10000), WAIT_OBJECT_0);
        }
        ULONGLONG start = GetTickCount64();
        bool taken = acquire_lock_within(&held_lock, c.wait_ms);
        ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(taken, c.taken) << c.hold_ms;
        EXPECT_GE(took, c.at_least_ms) << c.hold_ms;
        EXPECT_LE(took, c.at_most_ms) << c.hold_ms;
        if (taken) {
            ReleaseSRWLockExclusive(&held_lock);
        }
        if (thread != NULL) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(h.taken);
    }
}

}  // namespace
