/*
 * Turns a stored unpack-progress setting into the phrase --list prints: an unreadable setting
 * reads as the default, off as none, and any other mode as the line option.
 */
#include "pack/package/unpack_progress_text.h"

#include "format/resource_ids.h"
#include "format/unpack_progress.h"

namespace onefile {

std::string unpack_progress_text(const std::vector<unsigned char>& setting)
{
    unpack_progress mode = unpack_progress_auto;
    if (!read_unpack_progress(setting.data(), setting.size(), &mode)) {
        // The launcher ignores what it does not understand, as this does.
        return "as by default (setting " + std::to_string((unsigned)unpack_progress_resource_id) +
               " is not understood here)";
    }
    if (mode == unpack_progress_off) {
        return "none, not even on a splash (--unpack-progress off)";
    }
    return "as by default, and a line on standard error when it is a terminal (--unpack-progress line)";
}

} // namespace onefile
