#include "launcher/windows/system/bounded_lock.h"

enum {
    retry_ms = 5,
};

bool acquire_lock_within(SRWLOCK* lock, DWORD wait_ms)
{
    ULONGLONG start = GetTickCount64();
    // Slim locks have no timed acquire: try, and look again a little later.
    while (!TryAcquireSRWLockExclusive(lock)) {
        if (GetTickCount64() - start >= wait_ms) {
            return false;
        }
        Sleep(retry_ms);
    }
    return true;
}
