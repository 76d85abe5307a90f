// The end of the launcher's own splash feedback file: a program that never
// deletes it (one packed --splash-until window, or one that just never
// does) would leave it in the temporary folder for a later start's sweep.
// At the end of every run the launcher deletes it itself, but only the very
// file it made: the name is anyone's to reuse once the program has deleted
// it.
#pragma once

#include <windows.h>

// The feedback file was made at launcher_state.splash_feedback_path and is
// open as file (any access with FILE_READ_ATTRIBUTES): its identity is
// kept for remove_own_feedback_file. False when it cannot be read; then
// nothing is removed at the end.
bool keep_feedback_file_identity(HANDLE file);

// Deletes the file at the feedback file's name if it is still the one the
// launcher made; anything else there stays. Once per run, from any thread;
// a later call does nothing.
void remove_own_feedback_file();
