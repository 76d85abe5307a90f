// Manifests through pugixml: parsed as XML, never searched as text, so a
// comment, a CDATA section or an attribute of another element that happens
// to spell "requireAdministrator" is never taken for the level.
#include "pack/resources/manifest_xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace onefile {

namespace {

const char assembly_namespace[] = "urn:schemas-microsoft-com:asm.v1";
const char* const known_levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// Comments, the declaration and whitespace kept, line ends left as they
// are: a manifest rewritten keeps every byte but the ones changed.
const unsigned parse_keeping_all = (pugi::parse_full | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

std::string local_name(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

pugi::xml_node child_named(pugi::xml_node parent, const char* name)
{
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && local_name(child.name()) == name) {
            return child;
        }
    }
    return pugi::xml_node();
}

// The element at the end of path below parent, each step a local name.
pugi::xml_node descend(pugi::xml_node node, std::initializer_list<const char*> path)
{
    for (const char* step : path) {
        node = child_named(node, step);
    }
    return node;
}

bool same_ignoring_case(const std::string& one, const std::string& other)
{
    return one.size() == other.size() && std::equal(one.begin(), one.end(), other.begin(), [](char a, char b) {
               return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
           });
}

std::string trimmed(std::string text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The assembly root of a parsed manifest; throws when there is none.
pugi::xml_node load_assembly(pugi::xml_document& document, const std::vector<unsigned char>& bytes, unsigned options,
                             pugi::xml_encoding encoding = pugi::encoding_auto)
{
    pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size(), options, encoding);
    if (!parsed) {
        throw manifest_error("is not valid XML: " + std::string(parsed.description()) + " at byte " +
                             std::to_string(parsed.offset));
    }
    pugi::xml_node root = document.document_element();
    if (root.empty()) {
        throw manifest_error("is not valid XML: no root element");
    }
    if (local_name(root.name()) != "assembly") {
        throw manifest_error("has the root element <" + std::string(root.name()) + ">, not <assembly>");
    }
    return root;
}

const char execution_level_path[] = "<trustInfo><security><requestedPrivileges>";

std::optional<execution_level> level_of(pugi::xml_node root)
{
    pugi::xml_node element = descend(root, {"trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"});
    if (element.empty()) {
        return std::nullopt;
    }
    execution_level found;
    found.level = element.attribute("level").value();
    if (std::find(std::begin(known_levels), std::end(known_levels), found.level) == std::end(known_levels)) {
        throw manifest_error("has <requestedExecutionLevel level=\"" + found.level +
                             "\">, which is none of asInvoker, highestAvailable, requireAdministrator");
    }
    pugi::xml_attribute ui_access = element.attribute("uiAccess");
    std::string ui = ui_access.value();
    if (!ui_access.empty() && !same_ignoring_case(ui, "true") && !same_ignoring_case(ui, "false")) {
        throw manifest_error("has <requestedExecutionLevel uiAccess=\"" + ui + "\">, which is neither true nor false");
    }
    found.ui_access = same_ignoring_case(ui, "true");
    return found;
}

// The namespace URI the element's name is in: its prefix's xmlns
// declaration, looked for on it and the elements above it.
std::string namespace_of(pugi::xml_node element)
{
    std::string name = element.name();
    size_t colon = name.find(':');
    std::string declaration = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node node = element; !node.empty(); node = node.parent()) {
        pugi::xml_attribute attribute = node.attribute(declaration.c_str());
        if (!attribute.empty()) {
            return attribute.value();
        }
    }
    return "";
}

std::vector<std::string> supported_systems(pugi::xml_node root)
{
    std::vector<std::string> ids;
    for (pugi::xml_node element : descend(root, {"compatibility", "application"}).children()) {
        if (element.type() == pugi::node_element && local_name(element.name()) == "supportedOS") {
            ids.push_back(trimmed(element.attribute("Id").value()));
        }
    }
    return ids;
}

bool long_paths_aware(pugi::xml_node root)
{
    // The windowsSettings may sit in more than one <application> (one per
    // namespace version): any of them counts.
    for (pugi::xml_node application : root.children()) {
        if (application.type() != pugi::node_element || local_name(application.name()) != "application") {
            continue;
        }
        pugi::xml_node setting = descend(application, {"windowsSettings", "longPathAware"});
        if (!setting.empty() && same_ignoring_case(trimmed(setting.text().get()), "true")) {
            return true;
        }
    }
    return false;
}

struct byte_sink : pugi::xml_writer {
    std::vector<unsigned char> bytes;
    void write(const void* data, size_t size) override
    {
        const unsigned char* from = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), from, from + size);
    }
};

pugi::xml_node child_made(pugi::xml_node parent, const char* name, const char* xmlns)
{
    pugi::xml_node child = child_named(parent, name);
    if (child.empty()) {
        child = parent.append_child(name);
        if (xmlns != nullptr) {
            child.append_attribute("xmlns") = xmlns;
        }
    }
    return child;
}

} // namespace

std::string execution_level::text() const
{
    return ui_access ? level + ", uiAccess" : level;
}

std::optional<execution_level> read_execution_level(const std::vector<unsigned char>& manifest)
{
    pugi::xml_document document;
    return level_of(load_assembly(document, manifest, pugi::parse_default));
}

std::vector<unsigned char> manifest_with_level(const std::vector<unsigned char>& stub_manifest,
                                               const execution_level& level)
{
    // The stub's manifest is UTF-8 (launcher/windows/launcher.manifest):
    // read as such, the offsets pugixml reports are the file's own.
    pugi::xml_document document;
    pugi::xml_node root = load_assembly(document, stub_manifest, parse_keeping_all, pugi::encoding_utf8);
    pugi::xml_node element = descend(root, {"trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"});
    if (element.empty()) {
        // The trust information as Windows reads it, in the asm.v3
        // namespace the stub's other elements use.
        pugi::xml_node trust = child_made(root, "trustInfo", "urn:schemas-microsoft-com:asm.v3");
        element = child_made(child_made(child_made(trust, "security", nullptr), "requestedPrivileges", nullptr),
                             "requestedExecutionLevel", nullptr);
    }
    pugi::xml_attribute level_attribute = element.attribute("level");
    (level_attribute.empty() ? element.append_attribute("level") : level_attribute) = level.level.c_str();
    pugi::xml_attribute ui_access = element.attribute("uiAccess");
    (ui_access.empty() ? element.append_attribute("uiAccess") : ui_access) = level.ui_access ? "true" : "false";
    // Only the root element is written anew; what stands before and after
    // it (the declaration, the line ends pugixml keeps no node for) is
    // copied from the stub's bytes.
    ptrdiff_t start = root.offset_debug();
    ptrdiff_t next = root.next_sibling().empty() ? (ptrdiff_t)stub_manifest.size()
                                                 : root.next_sibling().offset_debug();
    while (start > 0 && stub_manifest[(size_t)start] != '<') {
        start--;
    }
    ptrdiff_t end = next;
    while (end > start && stub_manifest[(size_t)end - 1] != '>') {
        end--;
    }
    byte_sink sink;
    if (start < 0 || end <= start || next > (ptrdiff_t)stub_manifest.size()) {
        document.save(sink, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        return sink.bytes;
    }
    sink.bytes.assign(stub_manifest.begin(), stub_manifest.begin() + start);
    root.print(sink, "", pugi::format_raw, pugi::encoding_utf8);
    sink.bytes.insert(sink.bytes.end(), stub_manifest.begin() + end, stub_manifest.end());
    return sink.bytes;
}

execution_level check_replacement_manifest(const std::vector<unsigned char>& manifest,
                                           const std::vector<unsigned char>& stub_manifest)
{
    pugi::xml_document document;
    pugi::xml_node root = load_assembly(document, manifest, pugi::parse_default);
    if (namespace_of(root) != assembly_namespace) {
        throw manifest_error("has <assembly> outside the namespace " + std::string(assembly_namespace));
    }
    if (std::string(root.attribute("manifestVersion").value()) != "1.0") {
        throw manifest_error("lacks manifestVersion=\"1.0\" on <assembly>");
    }
    std::optional<execution_level> level = level_of(root);
    if (!level) {
        throw manifest_error("lacks <requestedExecutionLevel> (in " + std::string(execution_level_path) +
                             "), which says how the package starts");
    }
    // What the launcher was built to rely on is what its own manifest
    // declares: the Windows versions it was written for (without which
    // Windows 8.1 and later run it with an older version's behaviour), and
    // long paths. A stub without a manifest asks for none of them.
    if (stub_manifest.empty()) {
        return *level;
    }
    pugi::xml_document stub_document;
    pugi::xml_node stub_root = load_assembly(stub_document, stub_manifest, pugi::parse_default);
    std::vector<std::string> given = supported_systems(root);
    for (const std::string& id : supported_systems(stub_root)) {
        bool found = std::any_of(given.begin(), given.end(),
                                 [&](const std::string& other) { return same_ignoring_case(id, other); });
        if (!found) {
            throw manifest_error("lacks <supportedOS Id=\"" + id +
                                 "\"/> (in <compatibility><application>), which the launcher's own manifest has");
        }
    }
    if (long_paths_aware(stub_root) && !long_paths_aware(root)) {
        throw manifest_error("lacks <longPathAware>true</longPathAware> (in <application><windowsSettings>), "
                             "which the launcher's own manifest has");
    }
    return *level;
}

} // namespace onefile
