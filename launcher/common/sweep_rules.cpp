// The sweep's shared rules (sweep_rules.h).
#include "launcher/common/sweep_rules.h"

namespace onefile {

bool is_past_sweep_grace(uint64_t made_at, uint64_t now)
{
    // made_at <= now is tested first, so the unsigned subtraction cannot wrap into a huge age for
    // a time in the future.
    return made_at <= now && now - made_at >= sweep_grace_ticks;
}

bool is_run_mark_content(const char* content, size_t filled)
{
    if (filled != run_mark_size) {
        return false;
    }
    for (size_t i = 0; i < filled; i++) {
        if (content[i] != run_mark_content[i]) {
            return false;
        }
    }
    return true;
}

bool is_run_mark_name(const char* name, size_t length)
{
    size_t i = 0;
    // A match must use up all length bytes exactly when the mark's name reaches its NUL, so both a
    // prefix and a longer name fail.
    while (i < length && run_mark_name[i] != 0 && name[i] == run_mark_name[i]) {
        i++;
    }
    return i == length && run_mark_name[i] == 0;
}

bool walk_keeps_for_last(size_t depth, bool named_as_mark)
{
    return depth == 0 && named_as_mark;
}

} // namespace onefile
