// The entry texts' tokens: how a text splits into runs of its own units and
// {APP_DIR} / {EXE_DIR}, and where the package's folder ends.
#include "launcher/common/entry_expansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text as the resource holds it (UTF-16LE), split, as one line: runs
// as they are, the tokens as [APP] and [EXE].
std::string pieces(const std::u16string& text, onefile::entry_variable_form form = onefile::entry_variables_none)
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
        onefile::entry_piece piece = onefile::next_entry_piece(entry, at, form);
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
        } else if (piece.kind == onefile::entry_piece_variable) {
            // The name lies inside the piece, as the reference's units.
            EXPECT_GT(piece.name_count, 0u);
            EXPECT_GT(piece.name_from, piece.from);
            EXPECT_LT(piece.name_from + piece.name_count, piece.from + piece.count);
            shown += "<" + std::string(text.begin() + piece.name_from,
                                       text.begin() + piece.name_from + piece.name_count) + ">";
        } else if (piece.kind == onefile::entry_piece_escaped) {
            EXPECT_EQ(piece.count, 2u);
            EXPECT_EQ(text[piece.from], text[piece.from + 1]);
            shown += "!" + std::string(1, (char)text[piece.from]);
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

// The caller's variables, in each launcher's form: what is a reference,
// what stays as written, and that a text without the form is not marked.
TEST(EntryExpansion, FindsTheCallersVariablesInEachForm)
{
    struct Case {
        onefile::entry_variable_form form;
        std::u16string text;
        const char* expected;
        bool marks;
    };
    const auto percent = onefile::entry_variables_percent;
    const auto dollar = onefile::entry_variables_dollar;
    const auto none = onefile::entry_variables_none;
    const Case cases[] = {
        {percent, u"{APP_DIR}\\bin;%PATH%", "[APP](\\bin;)<PATH>", true},
        {percent, u"%A%%B%", "<A><B>", true},
        {percent, u"100%%", "(100)!%", true},
        {percent, u"%%PATH%%", "!%(PATH)!%", true},
        {percent, u"%ProgramFiles(x86)%\\x", "<ProgramFiles(x86)>(\\x)", true},
        // A lone '%', and one whose "name" would hold a space or '=', stay.
        {percent, u"50%", "(50%)", false},
        {percent, u"%", "(%)", false},
        {percent, u"50% off, 20% more", "(50% off, 20% more)", false},
        {percent, u"a=%b=c%", "(a=%b=c%)", false},
        {percent, u"%%%", "!%(%)", true},
        {percent, u"${PATH}", "(${PATH})", false},
        {dollar, u"{APP_DIR}/bin:${PATH}", "[APP](/bin:)<PATH>", true},
        {dollar, u"${_x1}${Y}", "<_x1><Y>", true},
        {dollar, u"$$HOME", "!$(HOME)", true},
        {dollar, u"$HOME $ ${ ${} ${1A} ${A-B} ${A", "($HOME $ ${ ${} ${1A} ${A-B} ${A)", false},
        {dollar, u"$$${A}$", "!$<A>($)", true},
        {dollar, u"%PATH%", "(%PATH%)", false},
        // Arguments, the folder and an unmarked package's values.
        {none, u"%PATH%${PATH}$$%%", "(%PATH%${PATH}$$%%)", false},
    };
    for (const Case& c : cases) {
        std::string text(c.text.begin(), c.text.end());
        EXPECT_EQ(pieces(c.text, c.form), c.expected) << text;
        std::vector<unsigned char> bytes;
        for (char16_t unit : c.text) {
            bytes.push_back((unsigned char)(unit & 0xff));
            bytes.push_back((unsigned char)(unit >> 8));
        }
        onefile::entry_text entry = {bytes.data(), (uint32_t)c.text.size(), nullptr};
        EXPECT_EQ(onefile::entry_text_uses_variables(entry, c.form), c.marks) << text;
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
