// What a first start shows while it unpacks, once that has taken about a
// second: a thin bar along the splash picture's bottom edge when there is
// a splash, a small window of its own for a windowed package without one,
// and for a console package packed --unpack-progress line a line on its
// console's standard error. Packed --unpack-progress off, nothing.
//
// All of it is drawn by a thread of its own with its own message loop,
// from the counts in the process-wide record (launcher_state.unpacked_bytes,
// record-stream bytes added with InterlockedExchangeAdd64 by whoever
// unpacks them, of launcher_state.unpack_total, 0 when unknown): the main
// thread unpacks and pumps no messages meanwhile, so a window of its own
// (the splash's) could not be redrawn by it.
#pragma once

// Main thread, just before the unpacking: chooses the display and starts
// its thread, which shows nothing before the delay is over.
void start_unpack_progress();
// Main thread, once the unpacking is over and before the program starts:
// takes whatever was shown down (the console line wiped) and lets its
// thread end, so that no window of ours is left to take the program's focus.
void end_unpack_progress();
