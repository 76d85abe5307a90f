// onefile-pack: packs an application folder (or a list of files) into one
// Windows executable made of the launcher stub and resources.
#include "pack/errors.h"
#include "pack/file_io.h"
#include "pack/icon_resources.h"
#include "pack/input_files.h"
#include "pack/package_names.h"
#include "pack/packager.h"
#include "pack/program_arguments.h"
#include "pack/progress_display.h"
#include "pack/splash_png.h"
#include "pack/utf16.h"
#include "pack/version_resource.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace onefile;

namespace {

// From bench/pack-bench.sh on a 200 MB mixed folder: level 9 packs at about
// 40 MB/s on two cores and comes within 2% of level 15's size at a third
// of its time; 19 is 7% smaller again but some 25 times slower, so it is
// left to release builds (--level 19). See README.md, "Packing an
// application".
const int default_level = 9;
// 256u << 20 is 268,435,456 bytes (256 MiB), passed to read_whole_file as the splash file's size
// limit. The icon's limit below is 64 MiB in the same way.
const uint64_t splash_size_limit = 256u << 20;
const uint64_t icon_size_limit = 64u << 20;

// The exit statuses listed match main: 2 for a usage_error, and 1 for a pack_error or any other
// std::exception.
const char help_text[] =
    "usage: onefile-pack [OPTIONS] -o OUTPUT.exe FOLDER PROGRAM\n"
    "       onefile-pack [OPTIONS] -o OUTPUT.exe --add NAME FILE [--add NAME FILE ...]\n"
    "\n"
    "Packs an application into one Windows executable: the launcher stub with\n"
    "the files as its attached data. When started, it unpacks them into a\n"
    "temporary folder, runs PROGRAM (the first file) and removes the folder.\n"
    "\n"
    "FOLDER PROGRAM     every regular file under FOLDER; PROGRAM, its path inside\n"
    "                   FOLDER, goes first, the rest in sorted order\n"
    "--add NAME FILE    pack FILE as NAME ('/' or '\\' separated); repeatable,\n"
    "                   the first one is the program\n"
    "-o, --output FILE  the executable to write (written only when all went well)\n"
    "--stub FILE        the launcher stub (default: launcher.exe beside this tool,\n"
    "                   else the one of this build)\n"
    "--splash FILE.png  splash picture shown while unpacking (one-frame PNG)\n"
    "--icon FILE.ico    the program's icon\n"
    "--company TEXT, --product TEXT, --description TEXT, --copyright TEXT,\n"
    "--trademarks TEXT, --comments TEXT, --internal-name TEXT,\n"
    "--original-filename TEXT, --file-version A.B.C.D, --product-version A.B.C.D\n"
    "                   version information (shown by Explorer's Details tab);\n"
    "                   the product version follows the file version unless given\n"
    "--level N          zstd level 1..22 (default 9; 19 packs smaller but far slower)\n"
    "--threads N        compression threads (default: all cores); the output\n"
    "                   is the same for every N\n"
    "--no-long-distance turn zstd's long-distance matching off (on by default: it\n"
    "                   finds files repeated far apart, and packs faster)\n"
    "--follow-symlinks  pack what symbolic links point to (default: refuse them)\n"
    "--progress         show progress and the summary even when not on a terminal\n"
    "-q, --quiet        show neither, not even on a terminal\n"
    "-h, --help         this text\n"
    "\n"
    "Exit status: 0 packed, 1 bad input (the one-line message names the file),\n"
    "2 bad usage.\n";

// Whether a live progress line is on the terminal, so that an error
// message starts on a line of its own.
bool progress_line_open = false;

// Thrown by parse and parse_integer for bad arguments. main prints its message with a hint to
// --help and exits with 2, where a pack_error exits with 1.
struct usage_error {
    std::string message;
};

// Filled by parse. has_version records whether any version option was given, and run adds a
// version resource only then.
struct options {
    fs::path output;
    std::optional<fs::path> stub;
    std::optional<fs::path> folder;
    std::string program;
    std::vector<named_file> added;
    std::optional<fs::path> splash;
    std::optional<fs::path> icon;
    version_info version;
    bool has_version = false;
    compression_settings compression;
    input_options inputs;
    bool force_progress = false;
    bool quiet = false;
};

// Each option stores its text under this key in version.strings. The two version options also set
// the numeric versions.
const struct {
    const char* option;
    const char* key;
} version_strings[] = {
    {"--company", "CompanyName"},         {"--description", "FileDescription"},
    {"--file-version", "FileVersion"},    {"--internal-name", "InternalName"},
    {"--copyright", "LegalCopyright"},    {"--trademarks", "LegalTrademarks"},
    {"--original-filename", "OriginalFilename"}, {"--product", "ProductName"},
    {"--product-version", "ProductVersion"}, {"--comments", "Comments"},
};

// Example with 1..22: "4" gives 4, while "", "4x" and "30" are refused. strtol clamps text beyond
// long's range to LONG_MIN or LONG_MAX, which lie outside both ranges used here, so such text is
// refused too.
int parse_integer(const std::string& option, const std::string& text, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // text.empty() is checked on its own because strtol on "" returns 0 with end already at the
    // terminator.
    if (text.empty() || *end != '\0' || value < low || value > high) {
        throw usage_error{option + " takes an integer from " + std::to_string(low) + " to " + std::to_string(high)};
    }
    return (int)value;
}

// Defaults are set first and then overwritten in argument order, so a repeated option keeps its
// last value. --add and the version options accumulate instead.
options parse(const std::vector<std::string>& args)
{
    options o;
    o.compression.level = default_level;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, and one thread is used in that
    // case.
    o.compression.threads = cores ? cores : 1;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // Takes the next argument and moves i past it, so the loop never treats a value as an
        // option. An option given last without a value is a usage error.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw usage_error{a + " needs a value"};
            }
            return args[++i];
        };
        bool matched = false;
        // The table's options are all different, so at most one matches. A match skips every
        // option check below.
        for (const auto& v : version_strings) {
            if (a == v.option) {
                const std::string& text = value();
                if (a == "--file-version" || a == "--product-version") {
                    std::optional<version_number> number = parse_version_number(text);
                    if (!number) {
                        throw usage_error{a + " takes a version of one to four numbers 0..65535, like 1.2.3.4"};
                    }
                    (a == "--file-version" ? o.version.file_version : o.version.product_version) = number;
                }
                // The text is stored as given, even for the two version options whose number was
                // parsed from it.
                o.version.strings.push_back({v.key, text});
                o.has_version = matched = true;
            }
        }
        if (matched) {
            continue;
        }
        // Help goes to stdout with status 0 as soon as it is reached. Arguments after it are never
        // checked, but an error in an earlier argument has already been thrown.
        if (a == "-h" || a == "--help") {
            std::fputs(help_text, stdout);
            std::exit(0);
        } else if (a == "-o" || a == "--output") {
            o.output = fs::u8path(value());
        } else if (a == "--stub") {
            o.stub = fs::u8path(value());
        } else if (a == "--add") {
            std::string name = value();
            o.added.push_back({name, fs::u8path(value())});
        } else if (a == "--splash") {
            o.splash = fs::u8path(value());
        } else if (a == "--icon") {
            o.icon = fs::u8path(value());
        } else if (a == "--level") {
            o.compression.level = parse_integer(a, value(), 1, 22);
        } else if (a == "--threads") {
            o.compression.threads = (unsigned)parse_integer(a, value(), 1, 256);
        } else if (a == "--no-long-distance") {
            o.compression.long_distance_matching = false;
        } else if (a == "--follow-symlinks") {
            o.inputs.follow_symlinks = true;
        } else if (a == "--progress") {
            o.force_progress = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--") {
            // Everything after "--" is positional, even text that starts with '-'.
            positional.insert(positional.end(), args.begin() + (ptrdiff_t)i + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw usage_error{"unknown option " + a};
        } else {
            positional.push_back(a);
        }
    }
    // Checked only after the loop, so --help without -o still prints the help.
    if (o.output.empty()) {
        throw usage_error{"no output: pass -o OUTPUT.exe"};
    }
    // Explorer shows the product version text: it follows the file version
    // unless given, as the numbers do.
    if (o.version.file_version && !o.version.product_version) {
        // The loop runs over a copy, because push_back into version.strings could invalidate
        // iterators over that same vector. Every FileVersion string gets a matching ProductVersion
        // string.
        for (const auto& entry : std::vector<std::pair<std::string, std::string>>(o.version.strings)) {
            if (entry.first == "FileVersion") {
                o.version.strings.push_back({"ProductVersion", entry.second});
            }
        }
    }
    // Exactly one form is accepted: either --add with no positionals, or exactly two positionals,
    // FOLDER and PROGRAM.
    if (!o.added.empty()) {
        if (!positional.empty()) {
            throw usage_error{"give either FOLDER PROGRAM or --add, not both"};
        }
    } else if (positional.size() == 2) {
        o.folder = fs::u8path(positional[0]);
        o.program = positional[1];
    } else {
        throw usage_error{"expected FOLDER PROGRAM, or --add NAME FILE"};
    }
    return o;
}

// GetModuleFileNameW's returned length excludes the terminator, so the wstring holds just the
// path. On Linux, the error_code overload of read_symlink returns an empty path when
// /proc/self/exe cannot be read.
fs::path own_directory()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length)).parent_path();
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

// Looks beside the running tool first, then at ONEFILE_DEFAULT_STUB when the build defines it.
// Finding neither is a pack_error (exit 1), not a usage error.
fs::path default_stub()
{
    fs::path beside = own_directory() / "launcher.exe";
    std::error_code error;
    if (fs::is_regular_file(beside, error)) {
        return beside;
    }
#ifdef ONEFILE_DEFAULT_STUB
    if (fs::is_regular_file(fs::u8path(ONEFILE_DEFAULT_STUB), error)) {
        return fs::u8path(ONEFILE_DEFAULT_STUB);
    }
#endif
    throw pack_error("no launcher stub found beside onefile-pack: pass --stub launcher.exe");
}

// Used for the splash PNG. The resource gets the numeric id given and language key 0.
resource rcdata(uint16_t id, std::vector<unsigned char> bytes)
{
    resource item;
    item.type = rt_rcdata;
    item.name = id;
    item.language = resource_key(0);
    item.data = resource_bytes::of(std::move(bytes));
    return item;
}

// The steps run in order: arguments, stub, file listing and name checks, resources, then packing.
// A bad splash or icon is therefore refused before run_pack_job starts.
int run(const std::vector<std::string>& args)
{
    options o = parse(args);
    pack_job job;
    job.stub = o.stub ? *o.stub : default_stub();
    job.output = o.output;
    job.compression = o.compression;
    // Set before the listing, which receives it through the input options.
    o.inputs.exclude = o.output;
    job.entries = o.folder ? collect_folder(*o.folder, o.program, o.inputs) : collect_named_files(o.added, o.inputs);
    check_package_names(job.entries);
    if (!o.quiet) {
        // Path-length findings are only warnings: they go to stderr unless --quiet is given, and
        // packing goes on either way.
        for (const std::string& warning : path_length_warnings(job.entries)) {
            std::fprintf(stderr, "onefile-pack: warning: %s\n", warning.c_str());
        }
    }

    if (o.splash) {
        std::vector<unsigned char> png = read_whole_file(*o.splash, splash_size_limit);
        check_splash_png(png, *o.splash);
        job.resources.push_back(rcdata(splash_resource_id, std::move(png)));
    }
    if (o.icon) {
        std::vector<resource> icons =
            icon_resources_from_ico(read_whole_file(*o.icon, icon_size_limit), *o.icon, version_language);
        job.resources.insert(job.resources.end(), icons.begin(), icons.end());
        job.replaced_types = {rt_icon, rt_group_icon};
    }
    if (o.has_version) {
        resource version;
        version.type = rt_version;
        version.name = version_resource_id;
        version.language = resource_key(version_language);
        version.data = resource_bytes::of(build_version_resource(o.version));
        job.resources.push_back(std::move(version));
    }

    // The sum of all entry sizes, which gives the display its byte total next to the file count.
    uint64_t total_bytes = 0;
    for (const package_entry& entry : job.entries) {
        total_bytes += entry.size;
    }
    bool terminal = standard_error_is_terminal();
    // --quiet wins over --progress. Without either option, progress is shown only on a terminal.
    bool show = !o.quiet && (o.force_progress || terminal);
    progress_display display(stderr, terminal, job.entries.size(), total_bytes);
    packing_progress last;
    // last keeps the most recent state for the summary. The callback runs only inside
    // run_pack_job, while the locals it captures by reference are still alive.
    job.progress = [&](const packing_progress& state) {
        last = state;
        if (show) {
            display.update(state);
            // Only a terminal gets a live line that an error message must break. Progress forced
            // to a file leaves the flag false.
            progress_line_open = terminal;
        }
    };
    pack_result result = run_pack_job(job);
    // Reached only when packing returned. If run_pack_job throws, the flag stays as the callback
    // left it, so main starts the error on a new line.
    progress_line_open = false;
    if (show) {
        display.summary(last, result.output_size, printable_path(job.output));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(program_arguments(argc, argv));
    } catch (const usage_error& error) {
        std::fprintf(stderr, "onefile-pack: %s\nTry 'onefile-pack --help'.\n", error.message.c_str());
        return 2;
    } catch (const pack_error& error) {
        // The leading newline ends a half-written progress line, so the error message stands on a
        // line of its own.
        std::fprintf(stderr, "%sonefile-pack: error: %s\n", progress_line_open ? "\n" : "", error.what());
        return 1;
    } catch (const std::exception& error) {
        // Any other std::exception, such as std::bad_alloc or a filesystem error, is reported the
        // same way with status 1.
        std::fprintf(stderr, "%sonefile-pack: error: %s\n", progress_line_open ? "\n" : "", error.what());
        return 1;
    }
}
