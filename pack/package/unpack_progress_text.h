// What --list says of resource (section) 37 on either target: the mode a
// start follows while it unpacks, in the option's own words.
#pragma once

#include <string>
#include <vector>

namespace onefile {

std::string unpack_progress_text(const std::vector<unsigned char>& setting);

} // namespace onefile
