// Taking a lock with a bound on the wait: a console or session handler that
// needs a lock the main thread may hold for a long time (a disk step stuck
// in the file system) gives up rather than hold up the end of the process.
#pragma once

#include <windows.h>

// Takes lock exclusively; false, without it, when it stayed taken for
// wait_ms.
bool acquire_lock_within(SRWLOCK* lock, DWORD wait_ms);
