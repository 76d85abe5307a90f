#include "pack/packager.h"

#include "pack/cache_settings.h"
#include "pack/errors.h"
#include "pack/file_io.h"
#include "pack/pe_resource_editor.h"
#include "pack/sha256.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace onefile {

pack_result run_pack_job(const pack_job& job)
{
    std::error_code error;
    if (fs::is_directory(job.output, error)) {
        throw pack_error("the output " + quoted(job.output) + " is a folder");
    }
    if (fs::exists(job.output, error) && fs::equivalent(job.stub, job.output, error)) {
        throw pack_error("the output " + quoted(job.output) + " is the launcher stub itself");
    }
    fs::path output_folder = job.output.parent_path().empty() ? fs::path(".") : job.output.parent_path();
    if (!fs::is_directory(output_folder, error)) {
        throw pack_error("the output's folder " + quoted(output_folder) + " does not exist");
    }
    pe_resource_editor editor(job.stub);
    for (uint16_t type : job.replaced_types) {
        editor.resources().remove_type(type);
    }
    for (const resource& item : job.resources) {
        editor.resources().put(item);
    }

    pack_result result;
    file_beside attached(job.output, "attached");
    sha256 record_stream_digest;
    byte_writer digest_feed;
    if (job.cache_folder_template) {
        digest_feed = [&](const unsigned char* data, size_t length) { record_stream_digest.update(data, length); };
    }
    result.attached_data_size = write_attached_data(
        job.entries, job.compression,
        [&](const unsigned char* data, size_t length) { attached.file().write(data, length); }, job.progress,
        digest_feed);
    attached.file().close();

    if (job.cache_folder_template) {
        std::array<unsigned char, 32> full = record_stream_digest.finish();
        package_digest digest;
        std::copy(full.begin(), full.begin() + digest.size(), digest.begin());
        resource settings;
        settings.type = rt_rcdata;
        settings.name = cache_settings_resource_id;
        settings.language = resource_key(0);
        settings.data = resource_bytes::of(build_cache_settings(job.entries, digest, *job.cache_folder_template));
        editor.resources().put(settings);
    }

    resource payload;
    payload.type = rt_rcdata;
    payload.name = attached_data_resource_id;
    payload.language = resource_key(0);
    payload.data = resource_bytes::region(attached.temporary_path(), 0, result.attached_data_size);
    editor.resources().put(payload);
    editor.write(job.output);
    result.output_size = fs::file_size(job.output, error);
    return result;
}

} // namespace onefile
