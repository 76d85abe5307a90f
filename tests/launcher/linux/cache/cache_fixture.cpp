// The Linux cache tests' shared table of files, section 29 and fake unpack
// (cache_fixture.h).
#include "tests/launcher/linux/cache/cache_fixture.h"

#include "pack/package/cache_settings.h"
#include "pack/package/xxh64.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

namespace cache_test {

// The backslash names make write_packed_files create "lib" and then "lib/deep" before the files
// inside them.
const std::vector<packed_file> packed_files = {
    {u"app", "#!/bin/sh\necho packed\n"},
    {u"lib\\data.txt", "some data the program reads"},
    {u"lib\\deep\\empty.bin", ""},
    {u"readme", "read me"},
};

// Each unit is narrowed by a plain cast, which keeps only ASCII names intact, as the table's are.
std::string utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += c == u'\\' ? '/' : (char)c;
    }
    return out;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text)
{
    // The temporary stream flushes and closes at the end of this statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool write_packed_files(int folder_fd, void* raw)
{
    unpack_context* context = (unpack_context*)raw;
    // Counted before the interrupt check, so an interrupted unpack still shows as one call.
    context->calls++;
    if (context->meanwhile) {
        context->meanwhile();
    }
    if (context->interrupt) {
        return false;
    }
    for (const packed_file& file : packed_files) {
        std::string name = utf8(file.name);
        // Each prefix ending at a slash is made in order, e.g. "lib/deep/empty.bin" gives "lib",
        // then "lib/deep"; mkdirat failing because an earlier file already made the folder is
        // ignored.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            mkdirat(folder_fd, name.substr(0, slash).c_str(), 0700);
        }
        // O_EXCL and O_NOFOLLOW make the open fail if anything, a link included, already has the
        // name, so the unpack returns false instead of writing through it.
        int out = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
        if (out < 0 || write(out, file.content.data(), file.content.size()) != (ssize_t)file.content.size()) {
            return false;
        }
        close(out);
    }
    return true;
}

std::vector<unsigned char> make_settings(unsigned char content_version, const std::u16string& folder_template)
{
    std::vector<onefile::package_entry> entries;
    std::vector<uint64_t> hashes;
    for (const packed_file& file : packed_files) {
        onefile::package_entry entry;
        entry.name = file.name;
        entry.size = file.content.size();
        entries.push_back(entry);
        onefile::xxh64 hash;
        hash.update((const unsigned char*)file.content.data(), file.content.size());
        hashes.push_back(hash.finish());
    }
    onefile::package_digest digest;
    for (size_t i = 0; i < digest.size(); i++) {
        // Version 1 gives bytes 0x10 to 0x1f, which digest_text spells "101112...1f", the folder
        // name published() expects.
        digest[i] = (unsigned char)(content_version * 16 + i);
    }
    return onefile::build_cache_settings(entries, digest, folder_template, hashes);
}

std::string digest_text(unsigned char content_version)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; i++) {
        unsigned char byte = (unsigned char)(content_version * 16 + i);
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

bool folder_is_locked(const fs::path& folder)
{
    int probe = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // A non-blocking exclusive flock fails while any other descriptor holds a shared or exclusive
    // lock; closing the probe drops its own lock if it got one.
    bool locked = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    return locked;
}

} // namespace cache_test
