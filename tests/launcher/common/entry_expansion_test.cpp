// The entry texts' tokens: how a text splits into runs of its own units and
// {APP_DIR} / {EXE_DIR}, and where the package's folder ends.
#include "launcher/common/entry_expansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text as the resource holds it (UTF-16LE), split, as one line: runs
// as they are, the tokens as [APP] and [EXE].
std::string pieces(const std::u16string& text)
{
    std::vector<unsigned char> bytes;
    for (char16_t unit : text) {
        bytes.push_back((unsigned char)(unit & 0xff));
        bytes.push_back((unsigned char)(unit >> 8));
    }
    onefile::entry_text entry = {bytes.data(), (uint32_t)text.size(), nullptr};
    std::string shown;
    uint32_t at = 0;
    for (;;) {
        onefile::entry_piece piece = onefile::next_entry_piece(entry, at);
        EXPECT_EQ(piece.from, at);
        if (piece.kind == onefile::entry_piece_end) {
            EXPECT_EQ(at, entry.units);
            return shown;
        }
        EXPECT_GT(piece.count, 0u);
        if (piece.kind == onefile::entry_piece_units) {
            shown += "(";
            for (uint32_t i = 0; i < piece.count; i++) {
                char16_t unit = text[piece.from + i];
                shown += unit < 128 ? (char)unit : '#';
            }
            shown += ")";
        } else {
            shown += piece.kind == onefile::entry_piece_app_dir ? "[APP]" : "[EXE]";
        }
        at = piece.from + piece.count;
    }
}

TEST(EntryExpansion, SplitsAtBothTokensInAnyCase)
{
    struct Case {
        std::u16string text;
        const char* expected;
    };
    const Case cases[] = {
        {u"", ""},
        {u"--flag", "(--flag)"},
        {u"{APP_DIR}", "[APP]"},
        {u"{app_dir}\\main.js", "[APP](\\main.js)"},
        {u"x={Exe_Dir};{APP_DIR}{EXE_DIR}", "(x=)[EXE](;)[APP][EXE]"},
        // Not quite a token: left as text.
        {u"{APP_DIR{APP_DIR} {APPDIR} {APP_DIR", "({APP_DIR)[APP]( {APPDIR} {APP_DIR)"},
        {u"{\u0131APP_DIR}\u00e9", "({#APP_DIR}#)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(c.text), c.expected);
    }
}

TEST(EntryExpansion, ThePackagesFolderIsItsPathUpToTheLastSeparator)
{
    struct Case {
        const char* path;
        size_t folder;
    };
    const Case cases[] = {{"/opt/app/tool", 8}, {"/tool", 0}, {"tool", 0}, {"", 0}, {"a//b", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(onefile::folder_part_length(c.path, strlen(c.path), '/'), c.folder) << c.path;
    }
    const wchar_t windows[] = L"C:\\Apps\\tool.exe";
    EXPECT_EQ(onefile::folder_part_length(windows, wcslen(windows), L'\\'), 7u);
}

}  // namespace
