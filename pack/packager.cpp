#include "pack/packager.h"

#include "pack/errors.h"
#include "pack/file_io.h"
#include "pack/package/cache_settings.h"
#include "pack/package/sha256.h"
#include "pack/pe/pe_resource_editor.h"

#include <algorithm>

#include <cstdio>

namespace fs = std::filesystem;

namespace onefile {

namespace {

std::string with_separators(uint64_t value)
{
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

} // namespace

std::string package_too_large_message(uint64_t package_size, uint64_t attached_data_size, int level)
{
    char gigabytes[32];
    std::snprintf(gigabytes, sizeof gigabytes, "%.2f GB", (double)package_size / 1e9);
    std::string advice = level < 22 ? "pack fewer files, or try a higher --level (this run: " + std::to_string(level) +
                                          "; up to 22) if they compress at all"
                                    : "pack fewer files (this run already used the highest --level, 22)";
    return "the package would be " + std::string(gigabytes) + " (" + with_separators(package_size) +
           " bytes, of which the compressed files are " + with_separators(attached_data_size) +
           "), but a Windows executable must stay under 4 GiB (" + with_separators(1ull << 32) +
           " bytes): " + advice;
}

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
    record_content_hashes content_hashes;
    byte_writer digest_feed;
    if (job.cache_folder_template) {
        digest_feed = [&](const unsigned char* data, size_t length) {
            record_stream_digest.update(data, length);
            content_hashes.feed(data, length);
        };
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
        settings.data = resource_bytes::of(build_cache_settings(job.entries, digest, *job.cache_folder_template,
                                                                       content_hashes.hashes()));
        editor.resources().put(settings);
    }

    resource payload;
    payload.type = rt_rcdata;
    payload.name = attached_data_resource_id;
    payload.language = resource_key(0);
    payload.data = resource_bytes::region(attached.temporary_path(), 0, result.attached_data_size);
    editor.resources().put(payload);
    try {
        editor.write(job.output);
    } catch (const image_size_error&) {
        uint64_t package_size = fs::file_size(job.stub, error) + result.attached_data_size;
        for (const resource& item : job.resources) {
            package_size += item.data.size;
        }
        throw pack_error(package_too_large_message(package_size, result.attached_data_size, job.compression.level));
    }
    result.output_size = fs::file_size(job.output, error);
    return result;
}

} // namespace onefile
