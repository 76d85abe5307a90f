// Application manifests (RT_MANIFEST 1) read and written as XML: the
// execution level a program asks for, the stub's manifest with another
// level, and what a manifest given whole (--manifest) must keep of the
// stub's for the launcher to run as it was built to.
//
// Elements are matched by their local name, whatever prefix they carry:
// Windows takes the trust information in the asm.v2 and asm.v3 namespaces
// alike, and manifests written by hand or by tools spell them either way.
#pragma once

#include "pack/support/errors.h"

#include <optional>
#include <string>
#include <vector>

namespace onefile {

// A manifest that cannot be read as one: not XML, not an assembly, or an
// execution level Windows does not know. Its text says what, without the
// manifest's name, for the caller to put in its own line.
class manifest_error : public pack_error {
public:
    explicit manifest_error(const std::string& message) : pack_error(message) {}
};

struct execution_level {
    // asInvoker, highestAvailable or requireAdministrator, as spelt there.
    std::string level = "asInvoker";
    bool ui_access = false;

    bool operator==(const execution_level& other) const
    {
        return level == other.level && ui_access == other.ui_access;
    }
    bool operator!=(const execution_level& other) const { return !(*this == other); }
    // "requireAdministrator", with ", uiAccess" when it asks for that.
    std::string text() const;
};

// The level a manifest requests (trustInfo/security/requestedPrivileges/
// requestedExecutionLevel under the assembly root); none when it requests
// none, which Windows runs as asInvoker. Throws manifest_error for bytes
// that are not an XML assembly, a level other than the three, or a
// uiAccess other than true or false.
std::optional<execution_level> read_execution_level(const std::vector<unsigned char>& manifest);

// The stub's manifest with the level given and everything else as it was
// (comments and layout too): its requestedExecutionLevel changed, or added
// with the elements around it where the stub has none. Throws
// manifest_error when the stub's manifest is not an XML assembly.
std::vector<unsigned char> manifest_with_level(const std::vector<unsigned char>& stub_manifest,
                                               const execution_level& level);

// Checks a manifest meant to replace the stub's whole: an XML assembly
// root (urn:schemas-microsoft-com:asm.v1, manifestVersion 1.0), a
// requestedExecutionLevel Windows knows, every supportedOS the stub's
// manifest declares, and longPathAware true where the stub's is (none of
// these when stub_manifest is empty: a stub without a manifest). Throws
// manifest_error naming the first element missing. Returns the level.
execution_level check_replacement_manifest(const std::vector<unsigned char>& manifest,
                                           const std::vector<unsigned char>& stub_manifest);

} // namespace onefile
