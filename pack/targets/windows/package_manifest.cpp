// Reads the stub's and the program's manifests through the bounded
// resource reader, only their RT_MANIFEST type, and decides the package's.
#include "pack/targets/windows/package_manifest.h"

#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"
#include "pack/resources/manifest_xml.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

#include <optional>

namespace onefile {

namespace {

// The manifest an executable starts with (CREATEPROCESS_MANIFEST_RESOURCE_ID).
const uint16_t process_manifest_id = 1;
// Far beyond any real manifest (a few KiB), small enough to hold.
const uint64_t manifest_size_limit = 1u << 20;

// The language is kept so that a package manifest built from the stub's is written under the
// stub's own language, or language 0 where the stub has none.
struct found_manifest {
    resource_key language;
    std::vector<unsigned char> bytes;
};

// Gives nothing when the executable has no manifest with id 1. Errors from reading the PE image or
// its resources, and a manifest over 1 MiB, are thrown to the caller.
std::optional<found_manifest> read_manifest_resource(const std::filesystem::path& path)
{
    input_file file(path);
    pe_image image = read_pe_image(file);
    resource_set found = read_resources(file, image, {rt_manifest});
    const resource* manifest = found.find(rt_manifest, process_manifest_id);
    if (manifest == nullptr) {
        return std::nullopt;
    }
    if (manifest->data.size > manifest_size_limit) {
        throw manifest_error("takes more than 1 MiB");
    }
    found_manifest result;
    result.language = manifest->language;
    result.bytes.resize((size_t)manifest->data.size);
    // An empty manifest is not read at all, so read_at is never handed the data pointer of an
    // empty vector.
    if (!result.bytes.empty()) {
        file.read_at(manifest->data.offset, result.bytes.data(), result.bytes.size());
    }
    return result;
}

resource manifest_resource(const resource_key& language, std::vector<unsigned char> bytes)
{
    resource item;
    item.type = rt_manifest;
    item.name = process_manifest_id;
    item.language = language;
    item.data = resource_bytes::of(std::move(bytes));
    return item;
}

std::string ui_access_warning(const std::string& whose)
{
    return "the package asks for uiAccess (" + whose +
           "): Windows starts it only once it is signed and installed in a secure folder such as Program Files";
}

} // namespace

// Takes one of two paths. With --manifest, the given file is checked against the stub's manifest
// and always appended. Otherwise, the program's execution level is compared with the stub's, and a
// manifest is appended only when they differ and the stub has one to edit. For example, a program
// asking for requireAdministrator on an asInvoker stub gets the stub's manifest rewritten to that
// level.
std::vector<std::string> add_package_manifest(const pack_request& request, pack_job& job)
{
    std::vector<std::string> warnings;
    std::optional<found_manifest> stub = read_manifest_resource(job.stub);
    // Empty when the stub has no manifest; the checks below then see an empty vector.
    std::vector<unsigned char> stub_bytes = stub ? stub->bytes : std::vector<unsigned char>();
    // Language 0 (neutral) where the stub has no manifest of its own.
    resource_key language = stub ? stub->language : resource_key(0);

    if (request.manifest) {
        std::vector<unsigned char> given = read_whole_file(*request.manifest, manifest_size_limit);
        execution_level level;
        try {
            // A refusal becomes a pack_error that names the option and the file.
            level = check_replacement_manifest(given, stub_bytes);
        } catch (const manifest_error& error) {
            throw pack_error("--manifest " + quoted(*request.manifest) + " " + error.what());
        }
        if (level.ui_access) {
            warnings.push_back(ui_access_warning("--manifest"));
        }
        job.resources.push_back(manifest_resource(language, std::move(given)));
        return warnings;
    }

    // `job.entries` must not be empty: its first entry is taken as the program whose manifest is
    // read.
    const std::filesystem::path& program = job.entries.front().source;
    std::optional<execution_level> wanted;
    try {
        std::optional<found_manifest> manifest = read_manifest_resource(program);
        if (manifest) {
            wanted = read_execution_level(manifest->bytes);
        }
    } catch (const pack_error& error) {
        // Windows would not start such a program either; the package is
        // made as it was before (the launcher's level) and says why.
        warnings.push_back("the manifest of the program " + quoted(program) + " " + error.what() +
                           ": the package keeps the launcher's execution level");
        return warnings;
    }
    // A program with no manifest, or with one that asks for no level, leaves the stub's manifest
    // as it is.
    if (!wanted) {
        return warnings;
    }
    // Stays at the default level when the stub has no manifest or its manifest asks for no level,
    // so that case is compared against the default.
    execution_level stub_level;
    if (stub) {
        try {
            std::optional<execution_level> own = read_execution_level(stub_bytes);
            stub_level = own ? *own : execution_level();
        } catch (const manifest_error& error) {
            throw pack_error("the manifest of the stub " + quoted(job.stub) + " " + error.what());
        }
    }
    // Equal levels append nothing, so the stub's manifest bytes go into the package unchanged.
    if (*wanted == stub_level) {
        return warnings;
    }
    // With no stub manifest there is nothing to rewrite: the package runs at the default level,
    // and the warning says so.
    if (!stub) {
        warnings.push_back("the stub " + quoted(job.stub) + " has no manifest: the package cannot ask for " +
                           wanted->text() + " as the program does");
        return warnings;
    }
    if (wanted->ui_access) {
        warnings.push_back(ui_access_warning("from the program's manifest"));
    }
    // The stub's manifest is edited to the program's level rather than copied from the program, so
    // everything else in the launcher's manifest is kept.
    job.resources.push_back(manifest_resource(language, manifest_with_level(stub_bytes, *wanted)));
    return warnings;
}

} // namespace onefile
