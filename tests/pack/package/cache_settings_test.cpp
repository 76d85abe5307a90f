// The packer's side of --cache: the digest, the resource the launcher reads
// and the folder templates it accepts.
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/package/cache_settings.h"
#include "pack/package/sha256.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace onefile;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so a 32-byte digest becomes 64
// characters and a length of zero gives an empty string.
std::string hex(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Feeds the text to the hash in slices of `piece` bytes, the last slice taking what is left (10
// bytes in pieces of 4 go in as 4, 4, 2). `piece` must be nonzero or the loop never advances.
// Empty text makes no update call, so `finish` alone must give the empty-input digest.
std::string sha256_hex(const std::string& text, size_t piece)
{
    sha256 hash;
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t length = std::min(piece, text.size() - at);
        hash.update(reinterpret_cast<const unsigned char*>(text.data()) + at, length);
    }
    std::array<unsigned char, 32> digest = hash.finish();
    return hex(digest.data(), digest.size());
}

// Every case must give the same digest whether it is fed byte by byte, in one piece, or split just
// below, at and just above the 64-byte block of SHA-256.
TEST(Sha256, KnownDigestsWhateverThePieces)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1) << 20}) {
            EXPECT_EQ(sha256_hex(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

// Only the name and the size are set; every other field keeps its default.
package_entry entry(const std::u16string& name, uint64_t size)
{
    package_entry e;
    e.name = name;
    e.size = size;
    return e;
}

TEST(CacheSettings, LayoutListsEachFileOnceByDirectoryWithItsLastSize)
{
    package_digest digest;
    // The bytes run 0xA0, 0xA1 and so on, so a digest that is shifted or reordered in the output
    // would not match.
    for (size_t i = 0; i < digest.size(); i++) {
        digest[i] = (unsigned char)(0xA0 + i);
    }
    // "lib\\a.dll" is given twice, first with size 20 and then with 25. The layout keeps it once,
    // at its first place, with the later size 25 and the later hash 104; hash 102 is dropped.
    std::vector<package_entry> entries = {entry(u"app.exe", 10), entry(u"lib\\a.dll", 20),
                                          entry(u"data.txt", 30), entry(u"lib\\a.dll", 25)};
    // The last argument gives one content hash per entry, in entry order.
    std::vector<unsigned char> bytes =
        build_cache_settings(entries, digest, u"{CACHE_DIR}\\X\\{DIGEST}", {101, 102, 103, 104});

    // The expected layout is the 8-byte mark, the digest, the template, the program's name, the
    // directory table and the file table. Each text is a unit count followed by its UTF-16 units.
    byte_builder expected;
    expected.append(reinterpret_cast<const unsigned char*>("OFCACHE2"), 8);
    expected.append(digest.data(), digest.size());
    // 22 is the template's length in UTF-16 units: 11 for "{CACHE_DIR}", 1 for each of the two
    // backslashes, 1 for "X" and 8 for "{DIGEST}".
    expected.u32(22);
    expected.utf16(u"{CACHE_DIR}\\X\\{DIGEST}");
    // The program is the first entry, so its 7-unit name is written here.
    expected.u32(7);
    expected.utf16(u"app.exe");
    expected.u32(2);  // the folder itself, then "lib"
    // The root directory is a zero length with no text after it. Directory name lengths are
    // 16-bit, while the directory and file counts are 32-bit.
    expected.u16(0);
    expected.u16(3);
    expected.utf16(u"lib");
    expected.u32(3);
    // Each file row is its directory index (root 0, "lib" 1), a 16-bit length, the name after the
    // last backslash, a 64-bit size and a 64-bit hash.
    for (const auto& [directory, name, size, hash] : std::vector<std::tuple<uint32_t, std::u16string, uint64_t, uint64_t>>{
             {0, u"app.exe", 10, 101}, {1, u"a.dll", 25, 104}, {0, u"data.txt", 30, 103}}) {
        expected.u32(directory);
        expected.u16((uint16_t)name.size());
        expected.utf16(name);
        expected.u64(size);
        expected.u64(hash);
    }
    EXPECT_EQ(bytes, expected.bytes);
}

// What the packer writes is what the launcher's reader takes, row by row.
TEST(CacheSettings, TheSharedReaderTakesWhatIsWritten)
{
    package_digest digest{};
    // The entries give a nested folder ("bin\\lib") and a file of size 0.
    std::vector<package_entry> entries = {entry(u"bin\\app.exe", 10), entry(u"bin\\lib\\a.dll", 20),
                                          entry(u"readme.txt", 0)};
    std::vector<unsigned char> bytes =
        build_cache_settings(entries, digest, u"{CACHE_DIR}\\X\\{DIGEST}", {101, 102, 103});
    // `static` gives the parser's array of `cache_directory_limit` 16-bit values static storage
    // rather than a place on the test's stack.
    static uint16_t scratch[cache_directory_limit];
    cache_settings_view view;
    ASSERT_TRUE(parse_cache_settings(bytes.data(), bytes.size(), &view, scratch));
    EXPECT_EQ(view.version, 2);
    // 11 is the unit count of "bin\\app.exe", the first entry's full name, since the first entry
    // is the program.
    EXPECT_EQ(view.program_units, 11u);
    std::vector<std::u16string> directories;
    const unsigned char* row = view.directories;
    // Rebuilds each directory's path from its row. Every unit is read with `get_u16` at offset 2*k
    // because the path is raw bytes in the buffer and not an array of `char16_t`.
    for (uint32_t i = 0; i < view.directory_count; i++) {
        cache_directory_row directory = read_cache_directory_row(row);
        directories.emplace_back();
        for (uint32_t k = 0; k < directory.units; k++) {
            directories.back() += (char16_t)get_u16(directory.path + 2 * k);
        }
        row = directory.next;
    }
    row = view.files;
    for (uint32_t i = 0; i < view.file_count; i++) {
        cache_file_row file = read_cache_file_row(view, row);
        // A file's directory index picks a rebuilt path. The root's path is empty and gets no
        // separator, so "a.dll" under "bin\\lib" comes back as "bin\\lib\\a.dll".
        std::u16string name = directories[file.directory].empty() ? u"" : directories[file.directory] + u"\\";
        for (uint32_t k = 0; k < file.units; k++) {
            name += (char16_t)get_u16(file.name + 2 * k);
        }
        EXPECT_EQ(name, entries[i].name);
        EXPECT_EQ(file.size, entries[i].size);
        // There are no duplicate names, so the rows keep entry order and the hashes come back as
        // 101, 102, 103.
        EXPECT_EQ(file.hash, 101u + i);
        row = file.next;
    }
    // After the last file row the pointer must sit exactly at the end of the buffer, so nothing
    // may follow the file table.
    EXPECT_EQ(row, bytes.data() + bytes.size());
}

// Slices the input the same way as `sha256_hex`, with the same rule that `piece` must be nonzero.
uint64_t xxh64_of(const std::string& text, size_t piece)
{
    xxh64 hash;
    for (size_t at = 0; at < text.size(); at += piece) {
        hash.update(reinterpret_cast<const unsigned char*>(text.data()) + at, std::min(piece, text.size() - at));
    }
    return hash.finish();
}

// Reference values from the xxHash that zstd carries (and the launcher
// uses), in every piece size around the 32-byte stripe.
TEST(Xxh64, MatchesTheReferenceWhateverThePieces)
{
    // The bytes 0 to 99 make three full 32-byte stripes and 4 bytes left over.
    std::string counting(100, '\0');
    for (size_t i = 0; i < counting.size(); i++) {
        counting[i] = (char)i;
    }
    const struct {
        std::string text;
        uint64_t hash;
    } cases[] = {
        {"", 0xEF46DB3751D8E999ull},
        {"abc", 0x44BC2CF5AD770999ull},
        {counting, 0x6AC1E58032166597ull},
    };
    for (const auto& c : cases) {
        // The piece sizes 31, 32 and 33 split the input around the stripe, 5 splits it unevenly,
        // and 1 MiB feeds it all at once.
        for (size_t piece : {size_t(1), size_t(5), size_t(31), size_t(32), size_t(33), size_t(1) << 20}) {
            EXPECT_EQ(xxh64_of(c.text, piece), c.hash) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

// The hashes follow the record stream whatever pieces it comes in: names
// (UTF-16, 0-terminated), sizes, contents, an empty name at the end.
TEST(CacheSettings, ContentHashesFollowTheRecordStream)
{
    // Each record is the UTF-16 name, a 0 unit, the 64-bit content size and the content. A lone 0
    // unit, an empty name, ends the stream.
    byte_builder stream;
    const std::pair<std::u16string, std::string> records[] = {{u"a.exe", "abc"}, {u"d\\empty", ""}, {u"b", "abc"}};
    for (const auto& [name, content] : records) {
        stream.utf16(name);
        stream.u16(0);
        stream.u64(content.size());
        stream.append(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    }
    stream.u16(0);
    // Pieces of 1 and 3 split the name units and the 64-bit sizes across calls to `feed`, while
    // 1000 is larger than the whole stream.
    for (size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
        record_content_hashes hashes;
        for (size_t at = 0; at < stream.bytes.size(); at += piece) {
            hashes.feed(stream.bytes.data() + at, std::min(piece, stream.bytes.size() - at));
        }
        // These are the `Xxh64` test's values for "abc" and "". Each record gets the hash of its
        // content alone, an empty content gets the empty-input hash, and the closing empty name
        // adds no hash.
        EXPECT_EQ(hashes.hashes(), (std::vector<uint64_t>{0x44BC2CF5AD770999ull, 0xEF46DB3751D8E999ull,
                                                          0x44BC2CF5AD770999ull}))
            << "pieces of " << piece;
    }
}

TEST(CacheSettings, DefaultTemplateNamesTheProductSafely)
{
    const struct {
        std::u16string product;
        std::u16string program;
        std::u16string folder;
    } cases[] = {
        {u"", u"MyApp.exe", u"{CACHE_DIR}\\onefile\\MyApp\\{DIGEST}"},
        {u"", u"bin\\tool.v2.exe", u"{CACHE_DIR}\\onefile\\tool.v2\\{DIGEST}"},
        {u"My App: {Pro}", u"a.exe", u"{CACHE_DIR}\\onefile\\My App_ _Pro_\\{DIGEST}"},
        {u"con", u"a.exe", u"{CACHE_DIR}\\onefile\\_con\\{DIGEST}"},
        {u"...", u"a.exe", u"{CACHE_DIR}\\onefile\\app\\{DIGEST}"},
    };
    for (const auto& c : cases) {
        // With no product the folder comes from the program's file name minus its folder and last
        // extension ("bin\\tool.v2.exe" gives "tool.v2"). ':', '{' and '}' become '_', a device
        // name such as "con" gains a leading '_', and a name of dots alone becomes "app". The
        // result must pass the check with no warning.
        std::u16string folder = default_cache_template(c.product, c.program);
        EXPECT_EQ(folder, c.folder);
        EXPECT_TRUE(check_cache_template(folder).empty());
    }
}

TEST(CacheSettings, TemplatesTheLauncherCannotUseAreRefused)
{
    // Each template here must make `check_cache_template` throw `pack_error`, not just warn.
    const char16_t* refused[] = {
        u"{CACHE_DIR}\\app",                 // no digest
        u"{CACHE_DIR}\\{DIGEST}\\app",       // digest not last
        u"{CACHE_DIR}\\x{DIGEST}",           // last folder not exactly the digest
        u"{DIGEST}",                         // relative
        u"app\\{DIGEST}",                    // relative
        u"{CACHE_DIR}\\{PID}\\{DIGEST}",     // changes with every start
        u"{CACHE_DIR}\\{TIME}\\{DIGEST}",
        u"{CACHE_DIR}\\{NOPE}\\{DIGEST}",
        u"{CACHE_DIR}\\..\\{DIGEST}",
        u"{CACHE_DIR}\\\\{DIGEST}",
        u"{CACHE_DIR}/x/{DIGEST}",
        u"{CACHE_DIR}\\a:b\\{DIGEST}",
        u"{CACHE_DIR}\\{x\\{DIGEST}",
        u"{CACHE_DIR}\\x}\\{DIGEST}",
    };
    for (const char16_t* folder : refused) {
        EXPECT_THROW(check_cache_template(folder), pack_error) << std::string(folder, folder + 1);
    }
    // Token names match in any case, and this template passes with no warning.
    EXPECT_TRUE(check_cache_template(u"{home}\\.cache\\{Company}-{VERSION}\\{digest}").empty());
    // `check_cache_template` returns warnings for templates it accepts. A {TEMP} folder, a drive
    // path and a network share each pass with exactly one warning.
    EXPECT_EQ(check_cache_template(u"{TEMP}\\app\\{DIGEST}").size(), 1u);
    EXPECT_EQ(check_cache_template(u"D:\\apps\\{DIGEST}").size(), 1u);
    EXPECT_EQ(check_cache_template(u"\\\\server\\share\\{DIGEST}").size(), 1u);
    // The warning names the folder other users may write to, as written.
    EXPECT_NE(check_cache_template(u"D:\\apps\\{DIGEST}")[0].find("folders below D:\\."), std::string::npos);
    EXPECT_NE(check_cache_template(u"\\\\Server\\share\\x\\{DIGEST}")[0].find("below \\\\Server\\share."),
              std::string::npos);
}

// {PRODUCT}, {COMPANY} and {VERSION} are the package's own, written into
// the template when packing: two products or two companies never share a
// folder, whatever launcher build they were packed with.
TEST(CacheSettings, PackageTokensAreResolvedWhenPacking)
{
    // `none` stands for an option that was not given.
    const std::optional<std::u16string> none;
    const struct {
        const char16_t* folder;
        std::u16string product;
        std::optional<std::u16string> company;
        std::optional<std::u16string> version;
        const char16_t* resolved;
    } cases[] = {
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{DIGEST}", u"", u"Acme", none,
         u"{CACHE_DIR}\\Acme\\tool\\{DIGEST}"},
        {u"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{DIGEST}", u"", u"Other Corp", none,
         u"{CACHE_DIR}\\Other Corp\\tool\\{DIGEST}"},
        {u"{cache_dir}\\{company}-{Version}\\{digest}", u"", u"A/B: C", u"1.2.3",
         u"{cache_dir}\\A_B_ C-1.2.3\\{digest}"},
        {u"{HOME}\\{product}\\{DIGEST}", u"Big {App}", none, none, u"{HOME}\\Big _App_\\{DIGEST}"},
        {u"D:\\apps\\{DIGEST}", u"", none, none, u"D:\\apps\\{DIGEST}"},
        {u"{CACHE_DIR}\\{COMPANY}\\{DIGEST}", u"", u"...", none, u"{CACHE_DIR}\\app\\{DIGEST}"},
    };
    // {COMPANY}, {PRODUCT} and {VERSION} are replaced in any case by folder-safe values: "A/B: C"
    // becomes "A_B_ C", an empty product falls back to the program's name "tool", and "..."
    // becomes "app". Other tokens stay as written, in their own case, and every result must pass
    // the check.
    for (const auto& c : cases) {
        std::u16string resolved = resolve_package_tokens(c.folder, c.product, u"bin\\tool.exe", c.company, c.version);
        EXPECT_EQ(resolved, c.resolved) << std::string(c.folder, c.folder + 1);
        EXPECT_NO_THROW(check_cache_template(resolved));
    }
    // Used without the option that gives it: refused, rather than the
    // launcher's own build values.
    EXPECT_THROW(resolve_package_tokens(u"{CACHE_DIR}\\{COMPANY}\\{DIGEST}", u"", u"a.exe", none, u"1"), usage_error);
    // A {VERSION} without a version is refused even when a company is given.
    EXPECT_THROW(resolve_package_tokens(u"{CACHE_DIR}\\{VERSION}\\{DIGEST}", u"", u"a.exe", u"Acme", none),
                 usage_error);
}

// --name is the product folder as given: a name the product name's rules
// would change is refused, not changed.
TEST(CacheSettings, NameIsOneSafeFolderName)
{
    // The UTF-8 name comes back as UTF-16, so each two-byte UTF-8 character becomes one unit. 255
    // bytes is the most accepted; the 256-byte case below is refused.
    EXPECT_EQ(checked_cache_name("My App"), u"My App");
    EXPECT_EQ(checked_cache_name("vorlix.python-3.12"), u"vorlix.python-3.12");
    EXPECT_EQ(checked_cache_name("\xc3\xa9t\xc3\xa9"), u"\u00e9t\u00e9");
    EXPECT_EQ(checked_cache_name(std::string(255, 'a')), std::u16string(255, u'a'));
    // Each message is compared exactly, and its example is what the product-name rules would make
    // of the name ("a:b*?" gives "a_b__", "CON" gives "_CON", "app." gives "app").
    const struct {
        std::string name;
        const char* message;
    } refused[] = {
        {"", "--name is empty: give the product folder's name"},
        {"a/b", "--name 'a/b' is not a safe folder name; for example 'a_b' would be"},
        {"a\\b", "--name 'a\\b' is not a safe folder name; for example 'a_b' would be"},
        {"..", "--name '..' is not a safe folder name; for example 'app' would be"},
        {".", "--name '.' is not a safe folder name; for example 'app' would be"},
        {"app.", "--name 'app.' is not a safe folder name; for example 'app' would be"},
        {" app", "--name ' app' is not a safe folder name; for example 'app' would be"},
        {"CON", "--name 'CON' is not a safe folder name; for example '_CON' would be"},
        {"nul.txt", "--name 'nul.txt' is not a safe folder name; for example '_nul.txt' would be"},
        {"{PRODUCT}", "--name '{PRODUCT}' is not a safe folder name; for example '_PRODUCT_' would be"},
        {"a:b*?", "--name 'a:b*?' is not a safe folder name; for example 'a_b__' would be"},
        {"tab\there", "--name 'tab\there' is not a safe folder name; for example 'tab_here' would be"},
        {std::string(256, 'a'), nullptr},
        {"\xff", "--name is not valid UTF-8"},
    };
    // An accepted name is a failure. The message for the 256-byte name is built here because it
    // repeats the name.
    for (const auto& c : refused) {
        try {
            checked_cache_name(c.name);
            ADD_FAILURE() << c.name << " taken";
        } catch (const pack_error& error) {
            if (c.message != nullptr) {
                EXPECT_STREQ(error.what(), c.message);
            } else {
                EXPECT_EQ(error.what(), "--name '" + c.name + "' is longer than 255 bytes");
            }
        }
    }
}

TEST(CacheSettings, TemplatesThatUseTheProductAreTold)
{
    // Only a complete {PRODUCT}, in any case, counts. A bare "PRODUCT" or a brace left open does
    // not.
    EXPECT_TRUE(uses_product_token(u"{CACHE_DIR}\\{PRODUCT}\\{DIGEST}"));
    EXPECT_TRUE(uses_product_token(u"{HOME}\\x-{product}\\{DIGEST}"));
    EXPECT_FALSE(uses_product_token(u"{CACHE_DIR}\\app\\{DIGEST}"));
    EXPECT_FALSE(uses_product_token(u"{CACHE_DIR}\\PRODUCT\\{DIGEST}"));
    EXPECT_FALSE(uses_product_token(u"{CACHE_DIR}\\{PRODUCT\\{DIGEST}"));
}

TEST(CacheSettings, NoPackedFileMayTakeTheCompletionRecordsName)
{
    // The completion record's name is matched without regard to case, and only at the top of the
    // package; the same name in a subfolder is allowed.
    EXPECT_THROW(check_cache_names({entry(u"app.exe", 1), entry(u".ONEFILE-Complete", 1)}), pack_error);
    EXPECT_NO_THROW(check_cache_names({entry(u"app.exe", 1), entry(u"sub\\.onefile-complete", 1)}));
}

} // namespace
