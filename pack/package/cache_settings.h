// Resource 29 of a package packed with --cache: where the launcher keeps
// the unpacked files between starts and what it checks before reusing
// them. Layout (little-endian):
//
//   "OFCACHE1"                 8 bytes
//   digest                     16 bytes: the first half of the SHA-256 of the record stream
//   u32 template units, then the folder template (UTF-16, no NUL)
//   u32 program units, then the first record's name (UTF-16, no NUL)
//   u32 directory count, then per directory: u16 units, its path below the
//       folder ('\' separated, empty for the folder itself)
//   u32 file count, then per file: u32 directory index, u16 units, its name
//       inside that directory, u64 size, u64 XXH64 of its content
//
// Each name appears once, with the size and hash its last record gives it
// (a later record of the same name replaces the file). The magic's last
// character is the version: "OFCACHE1", written before the hashes, has
// the same layout without them, and the launcher still reads it.
#pragma once

#include "pack/package/attached_data.h"
#include "pack/package/xxh64.h"

#include <array>
#include <string>
#include <vector>

namespace onefile {

enum : uint16_t { cache_settings_resource_id = 29 };

using package_digest = std::array<unsigned char, 16>;

// The file the launcher writes last into a complete cache folder; no packed
// file may take its name.
extern const char16_t cache_record_name[];

// "{CACHE_DIR}\onefile\NAME\{DIGEST}", NAME being `product` (or, when that
// is empty, the program's file name without its extension) made into a
// safe folder name.
std::u16string default_cache_template(const std::u16string& product, const std::u16string& program);

// Refuses (pack_error) a template the launcher could not use: unknown or
// run-dependent tokens ({PID}, {TIME}), a start that is no folder token or
// absolute path, '.' or '..' or empty components, and a last component
// other than {DIGEST}. Returns warnings, such as a template that does not
// start in a per-user folder.
std::vector<std::string> check_cache_template(const std::u16string& folder_template);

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

private:
    enum class part { name, size, content, end } part_ = part::name;
    unsigned char pending_[8];
    size_t pending_count_ = 0;
    size_t name_units_ = 0;
    uint64_t remaining_ = 0;
    xxh64 content_;
    std::vector<uint64_t> hashes_;
};

// content_hashes: one per entry, in the entries' order.
std::vector<unsigned char> build_cache_settings(const std::vector<package_entry>& entries,
                                                const package_digest& digest,
                                                const std::u16string& folder_template,
                                                const std::vector<uint64_t>& content_hashes);

} // namespace onefile
