// Resource 32: what the writer writes, the reader reads back as it was
// (empty arguments and an absent folder included), and a table of damaged
// resources, each refused.
#include "format/entry_settings.h"
#include "format/little_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A resource's contents as plain strings. Variables are name and value pairs, and caller_variables
// chooses the magic's last character.
struct entry {
    std::vector<std::u16string> arguments;
    std::vector<std::pair<std::u16string, std::u16string>> variables;
    std::u16string folder;
    bool caller_variables = false;
};

// Flattens the entry into text inputs, with each variable as its name followed by its value. It
// calls the writer twice: with a null destination it returns the size needed, then it writes into
// a buffer of that size and must report the same count.
std::vector<unsigned char> write(const entry& e)
{
    std::vector<onefile::entry_text_input> arguments;
    for (const std::u16string& a : e.arguments) {
        arguments.push_back({a.data(), (uint32_t)a.size()});
    }
    std::vector<onefile::entry_text_input> variables;
    for (const auto& v : e.variables) {
        variables.push_back({v.first.data(), (uint32_t)v.first.size()});
        variables.push_back({v.second.data(), (uint32_t)v.second.size()});
    }
    // The variable count is the number of pairs, half the length of the variables array.
    onefile::entry_settings_input input = {arguments.data(), (uint32_t)arguments.size(), variables.data(),
                                           (uint32_t)e.variables.size(),
                                           {e.folder.data(), (uint32_t)e.folder.size()}, e.caller_variables};
    std::vector<unsigned char> bytes(onefile::write_entry_settings(input, nullptr));
    EXPECT_EQ(onefile::write_entry_settings(input, bytes.data()), bytes.size());
    return bytes;
}

std::u16string text_of(const onefile::entry_text& t)
{
    std::u16string out;
    for (uint32_t i = 0; i < t.units; i++) {
        out += (char16_t)onefile::get_u16(t.text + 2 * i);
    }
    return out;
}

bool parses(const std::vector<unsigned char>& bytes)
{
    onefile::entry_settings_view view;
    return onefile::parse_entry_settings(bytes.data(), bytes.size(), &view);
}

// Arguments are walked through each text's next pointer. A variable's value is read from its
// name's next pointer, and the folder is a single text held in the view.
entry read(const std::vector<unsigned char>& bytes)
{
    onefile::entry_settings_view view;
    EXPECT_TRUE(onefile::parse_entry_settings(bytes.data(), bytes.size(), &view));
    entry e;
    const unsigned char* at = view.arguments;
    for (uint32_t i = 0; i < view.argument_count; i++) {
        onefile::entry_text t = onefile::read_entry_text(at);
        e.arguments.push_back(text_of(t));
        at = t.next;
    }
    at = view.variables;
    for (uint32_t i = 0; i < view.variable_count; i++) {
        onefile::entry_text name = onefile::read_entry_text(at);
        onefile::entry_text value = onefile::read_entry_text(name.next);
        e.variables.push_back({text_of(name), text_of(value)});
        at = value.next;
    }
    e.folder = text_of(view.folder);
    e.caller_variables = view.caller_variables;
    return e;
}

TEST(EntrySettings, ReadsBackWhatWasWritten)
{
    // Cases in turn: one argument; an empty argument and ones with spaces, quotes, a trailing
    // backslash and non-ASCII units; variables, one with an empty value; a folder alone; all
    // three; caller variables marked; and the limits, entry_item_limit arguments and a folder of
    // 32767 units.
    const entry cases[] = {
        {{u"{APP_DIR}\\app\\main.js"}, {}, u""},
        {{u"", u"two words", u"say \"hi\"", u"trailing\\", u"\u00e9\u4e2d"}, {}, u""},
        {{}, {{u"NODE_ENV", u"production"}, {u"PYTHONPATH", u""}, {u"P", u"{EXE_DIR};{APP_DIR}"}}, u""},
        {{}, {}, u"{APP_DIR}\\data"},
        {{u"-m", u"app"}, {{u"A", u"1"}}, u"{EXE_DIR}"},
        {{u"%PATH%"}, {{u"PATH", u"{APP_DIR}\\bin;%PATH%"}}, u"", true},
        {std::vector<std::u16string>(onefile::entry_item_limit, u"x"), {}, std::u16string(32767, u'd')},
    };
    for (const entry& e : cases) {
        entry back = read(write(e));
        EXPECT_EQ(back.arguments, e.arguments);
        EXPECT_EQ(back.variables, e.variables);
        EXPECT_EQ(back.folder, e.folder);
        EXPECT_EQ(back.caller_variables, e.caller_variables);
    }
}

// The mark is the magic's last character alone: the same texts give the
// same bytes after it.
TEST(EntrySettings, MarksCallerVariablesInTheMagicOnly)
{
    entry plain = {{u"a"}, {{u"P", u"%P%"}}, u""};
    entry marked = plain;
    marked.caller_variables = true;
    std::vector<unsigned char> first = write(plain);
    std::vector<unsigned char> second = write(marked);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::string(first.begin(), first.begin() + 8), "OFENTRY1");
    EXPECT_EQ(std::string(second.begin(), second.begin() + 8), "OFENTRY2");
    // Only byte 7 differs between the two resources.
    EXPECT_TRUE(std::equal(first.begin() + 8, first.end(), second.begin() + 8));
}

// Each damage is made on a well-formed resource of one argument, one
// variable and a folder: magic (8), count (4), "ab" (4 + 4), count (4),
// "N" (4 + 2), "v" (4 + 2), "f" (4 + 2).
TEST(EntrySettings, RefusesDamage)
{
    // Byte offsets in write(good): magic 0–7, argument count 8, its units 12, its text 16–19,
    // variable count 20, name units 24, name text 28–29, value units 30, value text 34–35, folder
    // units 36, folder text 40–41, 42 bytes in all.
    const entry good = {{u"ab"}, {{u"N", u"v"}}, u"f"};
    const size_t argument_count = 8, argument_units = 12, argument_text = 16, variable_count = 20,
                 name_units = 24, name_text = 28, value_text = 34, folder_units = 36;
    // The undamaged resource must parse, or every refusal below would prove nothing.
    ASSERT_TRUE(parses(write(good)));
    const struct {
        const char* damage;
        std::function<void(std::vector<unsigned char>&)> apply;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"magic", [](auto& b) { b[0] = 'X'; }},
        {"version", [](auto& b) { b[7] = '3'; }},
        {"version 0", [](auto& b) { b[7] = '0'; }},
        {"cut inside the magic", [](auto& b) { b.resize(5); }},
        {"cut before the variables", [&](auto& b) { b.resize(variable_count); }},
        {"cut inside the folder", [](auto& b) { b.pop_back(); }},
        {"a byte after the folder", [](auto& b) { b.push_back(0); }},
        {"argument count past the end", [&](auto& b) { onefile::put_u32(&b[argument_count], 2); }},
        {"argument count over the limit",
         [&](auto& b) { onefile::put_u32(&b[argument_count], onefile::entry_item_limit + 1); }},
        {"variable count over the limit",
         [&](auto& b) { onefile::put_u32(&b[variable_count], onefile::entry_item_limit + 1); }},
        {"argument units past the end", [&](auto& b) { onefile::put_u32(&b[argument_units], 0x7FFF); }},
        {"argument units at the text capacity",
         [&](auto& b) { onefile::put_u32(&b[argument_units], onefile::entry_text_capacity); }},
        {"argument units wrap", [&](auto& b) { onefile::put_u32(&b[argument_units], 0x80000001u); }},
        {"0 unit in an argument", [&](auto& b) { onefile::put_u16(&b[argument_text], 0); }},
        {"empty name", [&](auto& b) { onefile::put_u32(&b[name_units], 0); }},
        {"'=' in a name", [&](auto& b) { onefile::put_u16(&b[name_text], u'='); }},
        {"0 unit in a value", [&](auto& b) { onefile::put_u16(&b[value_text], 0); }},
        {"folder units past the end", [&](auto& b) { onefile::put_u32(&b[folder_units], 2); }},
    };
    for (const auto& c : cases) {
        // Each damage is applied to fresh bytes.
        std::vector<unsigned char> bytes = write(good);
        c.apply(bytes);
        EXPECT_FALSE(parses(bytes)) << c.damage;
    }
}

} // namespace
