// The table of path template tokens (path_tokens.h).
#include "launcher/common/path_tokens.h"

namespace onefile {

#define ONEFILE_TOKEN_ROW(text, flags) {text, sizeof text - 1, flags}

// A cache template's tokens are the ones whose value stays the same from one
// start to the next; {PID} and {TIME} change with every start, {PROGRAM}
// with the way the package was started.
const path_token path_tokens[path_token_count] = {
    ONEFILE_TOKEN_ROW(ONEFILE_CACHE_DIR_TOKEN, token_on_windows | token_on_linux | token_is_folder |
                                                   token_in_cache_template | token_starts_cache_template |
                                                   token_per_user_folder),
    ONEFILE_TOKEN_ROW(ONEFILE_HOME_TOKEN, token_on_windows | token_on_linux | token_is_folder |
                                              token_in_cache_template | token_starts_cache_template |
                                              token_per_user_folder),
    ONEFILE_TOKEN_ROW(ONEFILE_TEMP_TOKEN, token_on_windows | token_on_linux | token_is_folder |
                                              token_in_cache_template | token_starts_cache_template),
    ONEFILE_TOKEN_ROW(ONEFILE_PROGRAM_BASE_TOKEN, token_on_windows | token_on_linux | token_in_cache_template),
    ONEFILE_TOKEN_ROW(ONEFILE_PRODUCT_TOKEN, token_in_cache_template | token_resolved_when_packing),
    // The Windows launcher's own build strings; in a cache template the
    // packer writes the package's in first.
    ONEFILE_TOKEN_ROW(ONEFILE_COMPANY_TOKEN, token_on_windows | token_in_cache_template | token_resolved_when_packing),
    ONEFILE_TOKEN_ROW(ONEFILE_VERSION_TOKEN, token_on_windows | token_in_cache_template | token_resolved_when_packing),
    // Windows puts the digest in before it expands the rest
    // (cache/settings.cpp); Linux expands it with the other tokens.
    ONEFILE_TOKEN_ROW(ONEFILE_DIGEST_TOKEN, token_on_linux | token_in_cache_template),
    ONEFILE_TOKEN_ROW(ONEFILE_PROGRAM_TOKEN, token_on_windows),
    ONEFILE_TOKEN_ROW(ONEFILE_PID_TOKEN, token_on_windows),
    ONEFILE_TOKEN_ROW(ONEFILE_TIME_TOKEN, token_on_windows),
};

#undef ONEFILE_TOKEN_ROW

} // namespace onefile
