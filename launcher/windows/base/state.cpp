/*
 * Defines the one launcher_state, zeroed as a static object.
 */
#include "launcher/windows/base/state.h"

launcher_state_record launcher_state;
