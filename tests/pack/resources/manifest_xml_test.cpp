// The execution level read from a program's manifest, the stub's manifest
// rewritten with another level, and what a manifest given whole must keep.
#include "pack/resources/manifest_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace onefile;

namespace {

std::vector<unsigned char> bytes_of(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string text_of(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> launcher_manifest()
{
    std::ifstream in(ONEFILE_LAUNCHER_MANIFEST, std::ios::binary);
    EXPECT_TRUE(in.good()) << ONEFILE_LAUNCHER_MANIFEST;
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A manifest with the trust information given, in the asm.v3 namespace
// unless the text brings its own element.
std::string with_trust(const std::string& trust)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
           trust + "</assembly>\n";
}

std::string requesting(const std::string& attributes)
{
    return with_trust("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                      "<requestedExecutionLevel " +
                      attributes + "/></requestedPrivileges></security></trustInfo>\n");
}

std::string what_refuses(const std::string& manifest, const std::vector<unsigned char>& stub)
{
    try {
        check_replacement_manifest(bytes_of(manifest), stub);
    } catch (const manifest_error& error) {
        return error.what();
    }
    return "";
}

} // namespace

// Only the element's attributes count: the level spelt in a comment, in
// text or in another element is not a request. A level or uiAccess Windows
// would not start is an error (the packer warns for a program's manifest
// and refuses a --manifest); no request at all is none.
TEST(ManifestLevel, ReadsTheRequestedExecutionLevel)
{
    const struct {
        std::string manifest;
        std::optional<execution_level> level;
        const char* error;
    } cases[] = {
        {requesting("level=\"asInvoker\" uiAccess=\"false\""), execution_level{"asInvoker", false}, nullptr},
        {requesting("level=\"requireAdministrator\" uiAccess=\"false\""),
         execution_level{"requireAdministrator", false}, nullptr},
        {requesting("level=\"highestAvailable\""), execution_level{"highestAvailable", false}, nullptr},
        {requesting("level=\"asInvoker\" uiAccess=\"true\""), execution_level{"asInvoker", true}, nullptr},
        {requesting("uiAccess=\"TRUE\" level=\"requireAdministrator\""),
         execution_level{"requireAdministrator", true}, nullptr},
        // Visual Studio writes the asm.v2 namespace, with a prefix.
        {with_trust("<ms_asmv2:trustInfo xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\"><ms_asmv2:security>"
                    "<ms_asmv2:requestedPrivileges><ms_asmv2:requestedExecutionLevel level=\"requireAdministrator\" "
                    "uiAccess=\"false\"/></ms_asmv2:requestedPrivileges></ms_asmv2:security></ms_asmv2:trustInfo>"),
         execution_level{"requireAdministrator", false}, nullptr},
        // No request: Windows runs it as invoker.
        {with_trust(""), std::nullopt, nullptr},
        {with_trust("<!-- <requestedExecutionLevel level=\"requireAdministrator\"/> -->"
                    "<description>requireAdministrator</description>"
                    "<dependency level=\"requireAdministrator\"/>"),
         std::nullopt, nullptr},
        // A request outside trustInfo is none either.
        {with_trust("<requestedExecutionLevel level=\"requireAdministrator\"/>"), std::nullopt, nullptr},
        {requesting("level=\"requireadministrator\""), std::nullopt,
         "has <requestedExecutionLevel level=\"requireadministrator\">, which is none of asInvoker, "
         "highestAvailable, requireAdministrator"},
        {requesting("uiAccess=\"false\""), std::nullopt,
         "has <requestedExecutionLevel level=\"\">, which is none of asInvoker, highestAvailable, "
         "requireAdministrator"},
        {requesting("level=\"asInvoker\" uiAccess=\"yes\""), std::nullopt,
         "has <requestedExecutionLevel uiAccess=\"yes\">, which is neither true nor false"},
        {"<assembly><trustInfo>", std::nullopt, "is not valid XML: Start-end tags mismatch at byte 20"},
        {"", std::nullopt, "is not valid XML: No document element found at byte 0"},
        {"<dependency/>", std::nullopt, "has the root element <dependency>, not <assembly>"},
    };
    for (const auto& c : cases) {
        std::string error;
        std::optional<execution_level> level;
        try {
            level = read_execution_level(bytes_of(c.manifest));
        } catch (const manifest_error& thrown) {
            error = thrown.what();
        }
        EXPECT_EQ(error, c.error != nullptr ? c.error : "") << c.manifest;
        EXPECT_EQ(level, c.level) << c.manifest;
    }
}

// The launcher's own manifest with another level differs from it in that
// attribute's value alone: supportedOS, longPathAware, the comments and
// the layout all stay, so the launcher keeps what it was built with.
TEST(ManifestLevel, TheStubsManifestKeepsAllButTheLevel)
{
    std::vector<unsigned char> stub = launcher_manifest();
    ASSERT_EQ(read_execution_level(stub), (execution_level{"asInvoker", false}));
    const execution_level levels[] = {
        {"requireAdministrator", false},
        {"highestAvailable", false},
        {"asInvoker", true},
        {"asInvoker", false},
    };
    for (const execution_level& level : levels) {
        std::string expected = text_of(stub);
        size_t at = expected.find("level=\"asInvoker\" uiAccess=\"false\"");
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, 34, "level=\"" + level.level + "\" uiAccess=\"" + (level.ui_access ? "true" : "false") +
                                     "\"");
        std::vector<unsigned char> rewritten = manifest_with_level(stub, level);
        EXPECT_EQ(text_of(rewritten), expected) << level.text();
        EXPECT_EQ(read_execution_level(rewritten), level);
        EXPECT_EQ(check_replacement_manifest(rewritten, stub), level);
    }
    // A stub manifest without trust information gets it.
    std::vector<unsigned char> added = manifest_with_level(bytes_of(with_trust("")), {"requireAdministrator", false});
    EXPECT_EQ(read_execution_level(added), (execution_level{"requireAdministrator", false})) << text_of(added);
}

// A manifest given whole replaces the launcher's: it must be an assembly
// and keep every element the launcher's own manifest has that the launcher
// relies on; the first one missing is named.
TEST(ManifestLevel, AReplacementKeepsWhatTheLauncherNeeds)
{
    std::vector<unsigned char> stub = launcher_manifest();
    std::string full = text_of(manifest_with_level(stub, {"requireAdministrator", false}));
    auto without = [&](const std::string& piece) {
        std::string text = full;
        size_t at = text.find(piece);
        EXPECT_NE(at, std::string::npos) << piece;
        return at == std::string::npos ? text : text.erase(at, piece.size());
    };
    auto replaced = [&](const std::string& piece, const std::string& by) {
        std::string text = full;
        size_t at = text.find(piece);
        EXPECT_NE(at, std::string::npos) << piece;
        return at == std::string::npos ? text : text.replace(at, piece.size(), by);
    };
    const struct {
        std::string manifest;
        const char* refusal;
    } cases[] = {
        {full, ""},
        // The Ids in any case, the elements in any order Windows takes.
        {replaced("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"), ""},
        {"<assembly", "is not valid XML: Error parsing start element tag at byte 8"},
        {replaced("manifestVersion=\"1.0\"", ""), "lacks manifestVersion=\"1.0\" on <assembly>"},
        {replaced("manifestVersion=\"1.0\"", "manifestVersion=\"2.0\""), "lacks manifestVersion=\"1.0\" on <assembly>"},
        {replaced("xmlns=\"urn:schemas-microsoft-com:asm.v1\"", ""),
         "has <assembly> outside the namespace urn:schemas-microsoft-com:asm.v1"},
        {without("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"),
         "lacks <requestedExecutionLevel> (in <trustInfo><security><requestedPrivileges>), which says how the "
         "package starts"},
        {replaced("level=\"requireAdministrator\"", "level=\"admin\""),
         "has <requestedExecutionLevel level=\"admin\">, which is none of asInvoker, highestAvailable, "
         "requireAdministrator"},
        {without("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
         "lacks <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/> (in <compatibility><application>), "
         "which the launcher's own manifest has"},
        {without("<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>"),
         "lacks <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/> (in <compatibility><application>), "
         "which the launcher's own manifest has"},
        {replaced(">true</longPathAware>", ">false</longPathAware>"),
         "lacks <longPathAware>true</longPathAware> (in <application><windowsSettings>), which the launcher's own "
         "manifest has"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(what_refuses(c.manifest, stub), c.refusal) << c.manifest;
    }
}
