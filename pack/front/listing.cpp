// Lists the files of a packing run, whatever it packs for, once the
// output's place is known to be usable.
#include "pack/front/listing.h"

#include "pack/front/output_and_inputs.h"
#include "pack/front/output_place.h"
#include "pack/support/errors.h"
#include "pack/support/temporary_files.h"

namespace fs = std::filesystem;

namespace onefile {

std::vector<package_entry> gather_entries(const pack_request& request, const input_options& inputs,
                                          std::vector<std::string>& notes, std::vector<package_link>* links)
{
    // Before any work: what stands at the output's name is refused now,
    // not after the files are compressed.
    if (std::optional<std::string> link = check_output_place(request.output)) {
        notes.push_back(*link);
    }
    // Left by runs that were killed before they could clean up; gone
    // before the folder is listed, so that none is packed.
    for (const fs::path& stale : remove_stale_temporary_files(request.output, request.run_start)) {
        notes.push_back("removed " + quoted(stale) + ", left behind by an earlier run that did not finish");
    }
    std::vector<package_entry> entries = request.folder ? collect_folder(*request.folder, request.program, inputs, links)
                                                        : collect_named_files(request.added, inputs);
    for (const std::string& note : keep_output_apart(entries, request.output, request.folder.has_value())) {
        notes.push_back(note);
    }
    // After the inputs, whose refusal says more when the output is one.
    check_output_replaceable(request.output, request.force);
    return entries;
}

} // namespace onefile
