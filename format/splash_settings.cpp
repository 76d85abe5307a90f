/*
 * Writes and checks resource 33: eight magic bytes, then one byte for until; reading takes only a
 * record of exactly splash_settings_size bytes with matching magic.
 */
#include "format/splash_settings.h"

namespace onefile {

void make_splash_settings(unsigned char* settings, splash_until until)
{
    for (uint32_t i = 0; i < sizeof splash_settings_magic; i++) {
        settings[i] = (unsigned char)splash_settings_magic[i];
    }
    settings[sizeof splash_settings_magic] = (unsigned char)until;
}

bool read_splash_settings(const unsigned char* data, uint64_t size, splash_until* until)
{
    if (size != splash_settings_size) {
        return false;
    }
    for (uint32_t i = 0; i < sizeof splash_settings_magic; i++) {
        if (data[i] != (unsigned char)splash_settings_magic[i]) {
            return false;
        }
    }
    unsigned char value = data[sizeof splash_settings_magic];
    // Only 0 and 1 are taken; any other byte refuses the whole record and leaves *until unchanged.
    if (value != splash_until_feedback && value != splash_until_window) {
        return false;
    }
    *until = (splash_until)value;
    return true;
}

} // namespace onefile
