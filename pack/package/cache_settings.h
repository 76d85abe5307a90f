// Resource 29 of a package packed with --cache (its layout:
// format/cache_settings.h): where the launcher keeps the unpacked files
// between starts and what it checks before reusing them. The packer checks
// the template, hashes each record's content, and writes version 2.
#pragma once

#include "format/cache_settings.h"
#include "format/record_stream.h"
#include "format/resource_ids.h"
#include "pack/package/attached_data.h"
#include "pack/package/path_style.h"
#include "pack/package/sha256.h"
#include "pack/package/xxh64.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

using package_digest = std::array<unsigned char, cache_digest_size>;

// The file the launcher writes last into a complete cache folder; no packed
// file may take its name.
extern const char16_t cache_record_name[];

// "{CACHE_DIR}\onefile\NAME\{DIGEST}", NAME being `product` (or, when that
// is empty, the program's file name without its extension) made into a
// safe folder name.
std::u16string default_cache_template(const std::u16string& product, const std::u16string& program);

// The product folder's name given with --name (UTF-8), as UTF-16. Throws
// a pack_error unless it is one folder name that the product name's rules
// (safe_folder_name in the source) leave as it is, and at most 255 bytes.
std::u16string checked_cache_name(const std::string& name);

// The package's own values in a --cache-dir template: {PRODUCT} (the product
// name, else the program's name without its extension), {COMPANY} and
// {VERSION} (--company and --file-version), each made a valid folder name.
// The launcher would otherwise read {COMPANY} and {VERSION} as its own
// build's, the same for every product. Throws a usage_error when {COMPANY}
// or {VERSION} is used without its option.
std::u16string resolve_package_tokens(const std::u16string& folder_template, const std::u16string& product,
                                      const std::u16string& program, const std::optional<std::u16string>& company,
                                      const std::optional<std::u16string>& version);

// Whether a --cache-dir template names {PRODUCT}.
bool uses_product_token(const std::u16string& folder_template);

// Refuses (pack_error) a template the launcher could not use: unknown or
// run-dependent tokens ({PID}, {TIME}), a start that is no folder token or
// absolute path, '.' or '..' or empty components, and a last component
// other than {DIGEST}. Returns warnings, such as a template that does not
// start in a per-user folder.
// For posix paths an absolute path is one from the root, '\' (the packer
// writes '/' as '\'), and neither a drive nor a share.
std::vector<std::string> check_cache_template(const std::u16string& folder_template,
                                              path_style paths = path_style::windows);

// Refuses a package holding a file named like the completion record.
void check_cache_names(const std::vector<package_entry>& entries);

// Follows the uncompressed record stream (fed in any pieces, as
// write_attached_data's record_stream hands it over) and hashes each
// record's content: the bytes packed, whatever the file holds later.
class record_content_hashes {
public:
    void feed(const unsigned char* data, size_t length);
    // One per record, in order; complete once the end marker was fed.
    const std::vector<uint64_t>& hashes() const { return hashes_; }

    record_content_hashes();

private:
    record_stream_parser parser_;
    xxh64 content_;
    std::vector<uint64_t> hashes_;
};

// content_hashes: one per entry, in the entries' order.
std::vector<unsigned char> build_cache_settings(const std::vector<package_entry>& entries,
                                                const package_digest& digest,
                                                const std::u16string& folder_template,
                                                const std::vector<uint64_t>& content_hashes);

// What a --cache package's settings are made from, taken from the record
// stream while it is compressed: its digest (the SHA-256's first half) and
// every record's XXH64. `feed` goes to write_attached_data as its
// record_stream writer; `settings` is called once the stream is complete.
class cache_content_feed {
public:
    byte_writer feed();
    // Bytes the digest covers after the record stream (a Linux package's
    // links), fed once the stream is complete.
    void also_digest(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> settings(const std::vector<package_entry>& entries,
                                        const std::u16string& folder_template);

private:
    sha256 stream_;
    record_content_hashes hashes_;
};

} // namespace onefile
