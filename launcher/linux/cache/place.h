// Where a package's cache folder is: section 29's template with its tokens
// expanded, split into the folder it starts in and the folders below it.
//
// Tokens, matched ignoring the case of A-Z, as the Windows launcher's:
//   {CACHE_DIR}     $XDG_CACHE_HOME when absolute, else {HOME}/.cache
//   {HOME}          $HOME when absolute, else the user's entry in the
//                   password database
//   {TEMP}          $TMPDIR when absolute, else /tmp
//   {PROGRAM_BASE}  the package's path, less a final ".exe"
//   {DIGEST}        the content's digest in 32 lower-case hex digits
// The packer wrote {PRODUCT}, {COMPANY} and {VERSION} in already; any other
// token leaves the cache unused. '\' and '/' both separate folders.
#pragma once

#include "launcher/linux/cache/sizes.h"

struct cache_place {
    // The folder the template starts in: the value of its first token, or
    // "/" for an absolute template. Reached by whatever path its name
    // takes; everything below it is walked folder by folder.
    char root[cache_path_capacity];
    // The folders from the root down to the product folder, '/' between
    // them, none empty, "." or ".."; empty when the root is the product
    // folder.
    char below[cache_path_capacity];
    char product_path[cache_path_capacity];
    // The published folder: product_path, '/', the digest.
    char published_path[cache_path_capacity];
};

// False when the template cannot be used here: an unknown token, a value
// that cannot be had, a start that is neither a folder token nor '/', a
// "." or ".." folder, a last folder other than the digest, or a path that
// does not fit.
bool resolve_cache_place(const char* folder_template, const char* digest_text, const char* package_path,
                         cache_place* place);
