/*
 * Defines the single launcher_state record that state.h declares extern.
 */
#include "launcher/state.h"

// Static storage zero-fills it before main, so its flags start false and its handles NULL.
launcher_state_record launcher_state;
