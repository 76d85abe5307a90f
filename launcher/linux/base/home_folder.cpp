// The user's home folder (home_folder.h).
#include "launcher/linux/base/home_folder.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

const char* home_folder()
{
    // A relative or empty HOME falls through to the effective user's password entry, whose pw_dir
    // is returned as it stands.
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return nullptr;
}
