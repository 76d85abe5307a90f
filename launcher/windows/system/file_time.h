// Times as Windows keeps them: FILETIME counts of 100 ns since 1601 (UTC),
// as one 64-bit number. The launcher compares and prints such counts (the
// {TIME} of a folder's name, a process's start, the boot's moment); this
// is the one place that takes FILETIME's two halves apart.
#pragma once

#include <windows.h>

#include <stdint.h>

// The count a FILETIME holds.
uint64_t filetime_ticks(const FILETIME& time);

// The system time now, as a count.
uint64_t system_time_ticks();

// When the process open as process started (it needs
// PROCESS_QUERY_LIMITED_INFORMATION access). False, *ticks untouched, when
// it cannot be asked.
bool process_start_ticks(HANDLE process, uint64_t* ticks);
