// The cache folders' names (cache_names.h).
#include "launcher/common/cache_names.h"

namespace onefile {

void decimal_text(uint64_t value, char* text)
{
    char reversed[24];
    int count = 0;
    // The do-while writes one digit for 0. 1234 is built as "4321", then reversed.
    do {
        reversed[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; i++) {
        text[i] = reversed[count - 1 - i];
    }
    text[count] = 0;
}

} // namespace onefile
