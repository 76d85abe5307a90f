// The path template scanner and the token table: how a template splits into
// text and tokens in each unit type, and which tokens each reader knows.
#include "launcher/common/template_scanner.h"

#include "format/run_names.h"
#include "launcher/common/path_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

using onefile::next_template_piece;
using onefile::template_piece;

// The pieces as one line: text as it is, a known token as <ROW>, an
// unknown one as <?name>, a token never closed as <...name>.
template <typename Unit> std::string pieces(const Unit* path_template)
{
    std::string shown;
    const Unit* cursor = path_template;
    for (;;) {
        template_piece<Unit> piece = next_template_piece(&cursor);
        std::string text;
        for (size_t i = 0; i < piece.length; i++) {
            uint32_t unit = (std::make_unsigned_t<Unit>)piece.text[i];
            text += unit < 128 ? (char)unit : '#';
        }
        switch (piece.kind) {
        case onefile::template_end:
            return shown;
        case onefile::template_text:
            shown += text;
            break;
        case onefile::template_token:
            if (piece.token == onefile::no_path_token) {
                shown += "<?" + text + ">";
            } else {
                std::string row = onefile::path_tokens[piece.token].text;
                shown += "<" + row.substr(1, row.size() - 2) + ">";
            }
            break;
        case onefile::template_unclosed:
            shown += "<..." + text + ">";
            break;
        }
    }
}

TEST(TemplateScanner, SplitsTextAndTokensAlikeInEveryUnitType)
{
    struct Case {
        const char* path_template;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain\\text", "plain\\text"},
        {"{TEMP}\\onefile_{PID}_{TIME}", "<TEMP>\\onefile_<PID>_<TIME>"},
        // A-Z in any case, nothing else folded.
        {"{temp}{Cache_Dir}{program_base}", "<TEMP><CACHE_DIR><PROGRAM_BASE>"},
        {"{ TEMP}{TEMP }{}{NOPE}", "<? TEMP><?TEMP ><?><?NOPE>"},
        // A second "{" opens the token again; a "}" with none open is text.
        {"{A{PID}", "<PID>"},
        {"a{b{c{HOME}d", "a<HOME>d"},
        {"a}b}", "a}b}"},
        {"}{DIGEST}}", "}<DIGEST>}"},
        {"abc{PID", "abc<...PID>"},
        {"abc{", "abc<...>"},
        {"{x{", "<...>"},
    };
    for (const Case& c : cases) {
        std::wstring wide(c.path_template, c.path_template + std::char_traits<char>::length(c.path_template));
        std::u16string utf16(wide.begin(), wide.end());
        EXPECT_EQ(pieces(c.path_template), c.expected) << c.path_template;
        EXPECT_EQ(pieces(wide.c_str()), c.expected) << c.path_template;
        EXPECT_EQ(pieces(utf16.c_str()), c.expected) << c.path_template;
    }
}

TEST(TemplateScanner, TheFormatsRunNamesUseTokensWindowsKnows)
{
    // The per-run folder's and the feedback file's names are the format's
    // (format/run_names.h); the Windows launcher expands them.
    EXPECT_EQ(pieces(ONEFILE_RUN_FOLDER_TEMPLATE), "onefile_<PID>_<TIME>");
    EXPECT_EQ(pieces(ONEFILE_FEEDBACK_FILE_TEMPLATE), "onefile_<PID>_splash_feedback.tmp");
    EXPECT_TRUE(onefile::token_has(onefile::token_pid, onefile::token_on_windows));
    EXPECT_TRUE(onefile::token_has(onefile::token_time, onefile::token_on_windows));
}

TEST(TemplateScanner, UnitsBeyondAsciiNeverMatchAName)
{
    // U+0131 (dotless i) and U+212A (Kelvin sign) fold to I and K in
    // Unicode, and 0x149 would match 'I' if only the low byte counted.
    EXPECT_EQ(pieces(u"{T\u0131ME}{\u212aEY}"), "<?T#ME><?#EY>");
    EXPECT_EQ(pieces(L"{T\u0149ME}"), "<?T#ME>");
    EXPECT_EQ(pieces("{T\xc4\xb1ME}"), "<?T##ME>");
}

TEST(TemplateScanner, LongNamesAreUnknownNotCutShort)
{
    std::string name(5000, 'A');
    EXPECT_EQ(pieces(("{" + name + "}").c_str()), "<?" + name + ">");
    // A known name with more after it is not that token.
    EXPECT_EQ(pieces("{TEMPTEMP}{PIDX}"), "<?TEMPTEMP><?PIDX>");
}

TEST(TemplateScanner, TokenAtStartMatchesTheWholeTokenIgnoringCase)
{
    EXPECT_EQ(onefile::token_at_start("{digest}\\x", onefile::token_digest), 8u);
    EXPECT_EQ(onefile::token_at_start(L"{DiGeSt}", onefile::token_digest), 8u);
    EXPECT_EQ(onefile::token_at_start("{DIGEST", onefile::token_digest), 0u);
    EXPECT_EQ(onefile::token_at_start("x{DIGEST}", onefile::token_digest), 0u);
}

TEST(TemplateScanner, ProgramBaseDropsOneExeAndFolderTokensTheirSeparators)
{
    struct Case {
        const char* path;
        size_t kept;
    };
    const Case cases[] = {{"tool.EXE", 4}, {"tool.exe.exe", 8}, {"tool", 4}, {".exe", 0}, {"exe", 3}, {"a.ex", 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(onefile::length_without_exe(c.path, strlen(c.path)), c.kept) << c.path;
    }
    EXPECT_EQ(onefile::length_without_trailing(L"C:\\\\", 4, L'\\'), 2u);
    EXPECT_EQ(onefile::length_without_trailing("/", 1, '/'), 0u);
    EXPECT_EQ(onefile::length_without_trailing("/a/", 3, '/'), 2u);
}

// Which tokens each reader takes: these sets are what each launcher and the
// packer knew before they shared the table, and must not drift.
std::string tokens_with(uint32_t flag)
{
    std::string list;
    for (int id = 0; id < onefile::path_token_count; id++) {
        if (onefile::token_has(id, flag)) {
            list += onefile::path_tokens[id].text;
        }
    }
    return list;
}

TEST(PathTokens, EachReaderKeepsItsOwnSet)
{
    EXPECT_EQ(tokens_with(onefile::token_on_windows),
              "{CACHE_DIR}{HOME}{TEMP}{PROGRAM_BASE}{COMPANY}{VERSION}{PROGRAM}{PID}{TIME}");
    EXPECT_EQ(tokens_with(onefile::token_on_linux), "{CACHE_DIR}{HOME}{TEMP}{PROGRAM_BASE}{DIGEST}");
    EXPECT_EQ(tokens_with(onefile::token_in_cache_template),
              "{CACHE_DIR}{HOME}{TEMP}{PROGRAM_BASE}{PRODUCT}{COMPANY}{VERSION}{DIGEST}");
    EXPECT_EQ(tokens_with(onefile::token_starts_cache_template), "{CACHE_DIR}{HOME}{TEMP}");
    EXPECT_EQ(tokens_with(onefile::token_per_user_folder), "{CACHE_DIR}{HOME}");
    EXPECT_EQ(tokens_with(onefile::token_is_folder), "{CACHE_DIR}{HOME}{TEMP}");
    EXPECT_EQ(tokens_with(onefile::token_resolved_when_packing), "{PRODUCT}{COMPANY}{VERSION}");
    // Every token a cache template may start with is one both launchers
    // can expand; every one the packer leaves in, one a launcher knows.
    for (int id = 0; id < onefile::path_token_count; id++) {
        const char* text = onefile::path_tokens[id].text;
        if (onefile::token_has(id, onefile::token_starts_cache_template)) {
            EXPECT_TRUE(onefile::token_has(id, onefile::token_on_windows) &&
                        onefile::token_has(id, onefile::token_on_linux))
                << text;
        }
        EXPECT_EQ(onefile::path_tokens[id].text_length, strlen(text)) << text;
        EXPECT_FALSE(onefile::token_has(id, onefile::token_is_folder) &&
                     !onefile::token_has(id, onefile::token_starts_cache_template))
            << text;
    }
    EXPECT_FALSE(onefile::token_has(onefile::no_path_token, onefile::token_on_windows));
    EXPECT_FALSE(onefile::token_has(onefile::path_token_count, onefile::token_on_windows));
}

}  // namespace
