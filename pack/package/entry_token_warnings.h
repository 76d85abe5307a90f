// The warnings a packing run gives about the braces in --arg, --env and
// --cwd: a {NAME} that is not {APP_DIR} or {EXE_DIR} reaches the program
// as written, which is right for a JSON argument and wrong for a typo, so
// it is said, never refused.
#pragma once

#include "pack/package/entry_settings.h"

#include <string>
#include <vector>

namespace onefile {

// One line per {NAME} (NAME of ASCII letters, digits and '_'; "${NAME}" is
// a variable, not a token) that the launcher will not expand: with the
// entry token it is close to ("did you mean {APP_DIR}?"), else that it is
// passed on as written.
std::vector<std::string> entry_token_warnings(const entry_request& entry);

// The suggestion for a name between braces: the entry token within two
// edits of it, letters in any case, or none.
std::string closest_entry_token(const std::string& name);

} // namespace onefile
