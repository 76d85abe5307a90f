// Makes the cache folder template from the user's --cache-dir or the
// product's name, and checks it as the launcher will use it.
#include "pack/front/cache_template.h"

#include "pack/package/cache_settings.h"
#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <algorithm>

namespace onefile {

std::u16string cache_folder_template(const pack_request& request, const std::vector<package_entry>& entries,
                                     const pack_events& events, path_style paths)
{
    std::u16string product;
    std::optional<std::u16string> company, version;
    for (const auto& entry : request.version.strings) {
        if (entry.first == "ProductName") {
            product = utf8_to_utf16(entry.second).value_or(u"");
        } else if (entry.first == "CompanyName") {
            company = utf8_to_utf16(entry.second).value_or(u"");
        } else if (entry.first == "FileVersion") {
            version = utf8_to_utf16(entry.second).value_or(u"");
        }
    }
    // --name names the product's folder whatever the version information says.
    if (request.cache_name) {
        product = checked_cache_name(*request.cache_name);
    }
    std::u16string folder_template;
    if (request.cache_folder_template) {
        std::optional<std::u16string> converted = utf8_to_utf16(*request.cache_folder_template);
        if (!converted) {
            throw usage_error{"--cache-dir is not valid UTF-8"};
        }
        // A Linux package's template is written as Linux users write paths;
        // stored with '\' like every template (the launcher takes both).
        if (paths == path_style::posix) {
            std::replace(converted->begin(), converted->end(), u'/', u'\\');
        }
        if (request.cache_name && !uses_product_token(*converted)) {
            throw usage_error{"--name names {PRODUCT}, which --cache-dir '" + *request.cache_folder_template +
                              "' does not use"};
        }
        folder_template = resolve_package_tokens(*converted, product, entries.front().name, company, version);
    } else {
        folder_template = default_cache_template(product, entries.front().name);
    }
    std::vector<std::string> warnings = check_cache_template(folder_template, paths);
    check_cache_names(entries);
    report(events.warnings, warnings);
    return folder_template;
}

} // namespace onefile
