// Log-off and shutdown: a hidden top-level window, on a thread of its own,
// that answers the end-session messages.
#pragma once

// Starts the thread and returns at once; the window appears when the thread
// gets to it. Call after the console control handler is registered: the
// end of a session runs the same clean-up as a console event.
void start_session_end_watch();
