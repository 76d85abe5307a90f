// Rewrites the resources of a PE32+ x64 executable.
//
// The new resource directory (the stub's resources as edited, plus the new
// ones) goes into a complete new resource section appended as the last
// section, so that every byte of the existing sections stays where the
// linker put it: code, imports and relocations are untouched. When the last
// section already is the resource section (an executable this writer made),
// it is replaced instead of stacking a second one on it.
#pragma once

#include "pack/support/file_io.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_set.h"

#include <filesystem>
#include <memory>

namespace onefile {

class pe_resource_editor {
public:
    // Opens and checks `executable`: a PE32+ x64 image with no Authenticode
    // signature (signing comes after packing), with room for one more
    // section header unless its last section can be replaced.
    explicit pe_resource_editor(const std::filesystem::path& executable);

    resource_set& resources() { return resources_; }

    // Writes the edited executable to `output` through a temporary file
    // beside it; `output` is replaced only when everything was written.
    void write(const std::filesystem::path& output);

private:
    std::filesystem::path path_;
    std::unique_ptr<input_file> file_;
    pe_image image_;
    resource_set resources_;
    bool replace_last_section_ = false;
};

} // namespace onefile
