// What a fuzz target's checks do when one fails: abort, which libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <stdlib.h>

#define CHECK(condition)    \
    do {                    \
        if (!(condition)) { \
            abort();        \
        }                   \
    } while (0)
