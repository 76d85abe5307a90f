// Section 35, the symbolic links: written and parsed back; the targets that
// stay inside the package's folder taken and every other refused, the
// section's structure checked to its last byte.
#include "format/linux_links.h"

#include "format/little_endian.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// A link's name and target as text, kept alive while their data pointers are in use.
struct link_text {
    std::u16string name;
    std::u16string target;
};

// Sizes the section with a null buffer, then writes it; both calls must agree on the length. The
// inputs point into links' strings, which outlive them.
bytes written(const std::vector<link_text>& links)
{
    std::vector<onefile::linux_link_input> inputs;
    for (const link_text& link : links) {
        inputs.push_back({link.name.data(), (uint32_t)link.name.size(), link.target.data(),
                          (uint32_t)link.target.size()});
    }
    bytes out(onefile::write_linux_links(inputs.data(), (uint32_t)inputs.size(), nullptr));
    EXPECT_EQ(onefile::write_linux_links(inputs.data(), (uint32_t)inputs.size(), out.data()), out.size());
    return out;
}

// Turns count little-endian units read from the section back into text, two bytes per unit.
std::u16string text_of(const unsigned char* units, uint32_t count)
{
    std::u16string text;
    for (uint32_t i = 0; i < count; i++) {
        text += (char16_t)onefile::get_u16(units + 2 * i);
    }
    return text;
}

// Only whether the section parses; the view is dropped.
bool parses(const bytes& section)
{
    onefile::linux_links_view view;
    return onefile::parse_linux_links(section.data(), section.size(), &view);
}

TEST(LinuxLinks, RoundTrip)
{
    // Names use both separators; targets include '..', '.', and non-ASCII units, all staying
    // inside the package's folder.
    const std::vector<link_text> links = {
        {u"lib\\libz.so.1", u"libz.so.1.2.13"},
        {u"lib\\libz.so", u"libz.so.1"},
        {u"lib64", u"lib"},
        {u"bin/tools\\share", u"../../share/tools"},
        {u"here", u"."},
        {u"lib\\caf\u00e9", u"\u00e9t\u00e9/x"},
    };
    bytes section = written(links);
    onefile::linux_links_view view;
    ASSERT_TRUE(onefile::parse_linux_links(section.data(), section.size(), &view));
    ASSERT_EQ(view.count, links.size());
    const unsigned char* at = view.first;
    for (const link_text& expected : links) {
        onefile::linux_link link = onefile::read_linux_link(at);
        EXPECT_EQ(text_of(link.name, link.name_units), expected.name);
        EXPECT_EQ(text_of(link.target, link.target_units), expected.target);
        at = link.next;
    }
    // The last link ends exactly at the section's end.
    EXPECT_EQ(at, section.data() + section.size());
}

TEST(LinuxLinks, TargetsInsideTakenOthersRefused)
{
    // A target is judged from the folder holding the link's name: "d/e\a" sits two folders deep,
    // so "../../x" climbs only to the package's folder, while "d\a" sits one deep and the same
    // target leaves it.
    const struct {
        const char16_t* name;
        const char16_t* target;
        bool taken;
    } cases[] = {
        {u"a", u"b", true},
        {u"a", u"b/c/d", true},
        {u"a", u".", true},
        {u"d\\a", u"..", true},
        {u"d/e\\a", u"../../x", true},
        {u"d//e\\a", u"../../x", true},      // an empty component is no folder
        {u"d\\a", u"..\\b", true},           // '\' separates, as in names
        {u"a", u"..", false},                // above the package's folder
        {u"d\\a", u"../../x", false},
        {u"d//a", u"../../x", false},
        {u"a", u"/etc/passwd", false},       // absolute
        {u"a", u"\\etc", false},
        {u"a", u"", false},
        {u"a", u"b/../c", false},            // '..' after a name: a link on the way may lead anywhere
        {u"d\\a", u"x/..", false},
        {u"a", u"./b", false},               // '.' and empty components are not written
        {u"a", u"b/./c", false},
        {u"a", u"b//c", false},
        {u"a", u"b/", false},
        {u"a", u"..", false},
    };
    for (const auto& c : cases) {
        std::u16string name = c.name;
        std::u16string target = c.target;
        // The judgement and the parser must agree: a refused target also makes the whole section
        // refused.
        EXPECT_EQ(onefile::judge_link_target(name.data(), name.size(), target.data(), target.size()), c.taken)
            << std::string(name.begin(), name.end()) << " -> " << std::string(target.begin(), target.end());
        EXPECT_EQ(parses(written({{name, target}})), c.taken) << std::string(target.begin(), target.end());
    }
    // A target holding a zero unit is refused even though its length counts it.
    std::u16string zero = u"a";
    zero += u'\0';
    std::u16string name = u"n";
    EXPECT_FALSE(onefile::judge_link_target(name.data(), name.size(), zero.data(), zero.size()));
    EXPECT_FALSE(parses(written({{name, zero}})));
    // The target length boundary: exactly longest_link_target units is taken, one more is refused.
    std::u16string longest(onefile::longest_link_target, u'x');
    EXPECT_TRUE(parses(written({{name, longest}})));
    EXPECT_FALSE(parses(written({{name, longest + u"x"}})));
}

TEST(LinuxLinks, NamesJudgedAsFileNames)
{
    // Names fall under the record-name rule: empty, absolute, drive-qualified, with a colon, or
    // with dot components all make the section refused.
    for (const char16_t* name : {u"", u"/abs", u"\\abs", u"C:x", u"a:b", u"..", u"a/../b", u"./a", u"a\\.\\b"}) {
        EXPECT_FALSE(parses(written({{name, u"target"}}))) << std::u16string(name).size();
    }
    // The name length boundary, longest_record_name units taken and one more refused.
    EXPECT_FALSE(parses(written({{std::u16string(onefile::longest_record_name + 1, u'n'), u"t"}})));
    EXPECT_TRUE(parses(written({{std::u16string(onefile::longest_record_name, u'n'), u"t"}})));
}

TEST(LinuxLinks, DamagedStructureRefused)
{
    bytes good = written({{u"a", u"b"}, {u"c", u"d"}});
    ASSERT_TRUE(parses(good));
    // Cut anywhere, or with a byte more, it does not parse.
    for (size_t size = 0; size < good.size(); size++) {
        EXPECT_FALSE(parses(bytes(good.begin(), good.begin() + size))) << size;
    }
    bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(parses(longer));
    // No links, a count beyond the links there are, a length beyond the end.
    EXPECT_FALSE(parses(written({})));
    bytes more = good;
    // The first four bytes hold the link count; claiming 3 when only 2 follow is refused.
    onefile::put_u32(more.data(), 3);
    EXPECT_FALSE(parses(more));
    bytes beyond = good;
    // The two bytes at offset 4 hold a length; 0xffff reaches past the section's end.
    onefile::put_u16(beyond.data() + 4, 0xffff);
    EXPECT_FALSE(parses(beyond));
}

} // namespace
