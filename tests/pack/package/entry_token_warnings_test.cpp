// Braces in --arg, --env and --cwd that are no token: which are warned
// about, and which token a warning offers.
#include "pack/package/entry_token_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EntryTokenWarnings, OffersATokenOnlyWhenClose)
{
    struct Case {
        const char* name;
        const char* suggestion;
    };
    const Case cases[] = {
        {"APPDIR", "{APP_DIR}"},   {"app_dir_", "{APP_DIR}"}, {"APP_DRI", "{APP_DIR}"}, {"A_P_P_D_I_R", "{APP_DIR}"},
        {"ExeDir", "{EXE_DIR}"},   {"EXE_DIRS", "{EXE_DIR}"}, {"XE_DI", "{EXE_DIR}"},   {"APP", ""},
        {"DIR", ""},               {"TEMP", ""},              {"b", ""},                {"EXECUTABLE_DIR", ""},
    };
    for (const Case& c : cases) {
        // The cases show near misses, such as a dropped underscore, letters swapped, extra
        // underscores or a letter lost at each end, getting the token. Names that are only part of
        // a token, unrelated or much longer get an empty string.
        EXPECT_EQ(onefile::closest_entry_token(c.name), c.suggestion) << c.name;
    }
}

TEST(EntryTokenWarnings, WarnsAboutBracesThatAreNoToken)
{
    onefile::entry_request entry;
    onefile::add_entry_argument(entry, "{APP_DIR}\\{app_dir}{EXE_DIR}");    // tokens, in any case
    onefile::add_entry_argument(entry, "${HOME} {} { a } {\"k\":1} {APP_DIR"); // no name between braces
    onefile::add_entry_argument(entry, "{APPDIR}\\x.js");
    onefile::add_entry_variable(entry, "P={PID}:{CACHE_DIR}");
    onefile::set_entry_folder(entry, "{EXEDIR}");
    // Only a name between braces that is no token is warned about. Tokens in any case, empty or
    // spaced braces, JSON, ${HOME} and an unclosed brace pass silently. {CACHE_DIR} gets its own
    // message, and the warnings follow the order the values were given.
    EXPECT_EQ(onefile::entry_token_warnings(entry),
              (std::vector<std::string>{
                  "--arg '{APPDIR}\\x.js': '{APPDIR}' is not a token; did you mean {APP_DIR}?",
                  "--env 'P={PID}:{CACHE_DIR}': '{PID}' is not a token; it is passed on as written",
                  "--env 'P={PID}:{CACHE_DIR}': '{CACHE_DIR}' is a --cache-dir token, not one here (only {APP_DIR} "
                  "and {EXE_DIR} are); it is passed on as written",
                  "--cwd '{EXEDIR}': '{EXEDIR}' is not a token; did you mean {EXE_DIR}?",
              }));
}

} // namespace
