// Timings both launchers keep alike. A timing only one launcher has stays
// with it.
#pragma once

namespace onefile {

// When the run is interrupted (Ctrl+C on Windows; SIGINT, SIGTERM or
// SIGHUP on Linux), how long the program gets to end by itself before its
// processes are ended.
enum : unsigned { child_grace_ms = 5000 };

} // namespace onefile
