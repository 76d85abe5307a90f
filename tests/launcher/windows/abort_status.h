// How a test recognises the runtime's abort: an abnormal end that is never
// the error exit status 2 (msvcrt ends with 3; a fast-fail ends with
// STATUS_STACK_BUFFER_OVERRUN).
#pragma once

inline bool ended_by_abort(int status)
{
    return status == 3 || (unsigned)status == 0xC0000409u;
}
