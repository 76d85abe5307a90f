#include "pack/cli/pack_options.h"

#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace onefile {

const char pack_help_text[] =
    "usage: onefile-pack [OPTIONS] -o OUTPUT.exe FOLDER PROGRAM\n"
    "       onefile-pack [OPTIONS] -o OUTPUT.exe --add NAME FILE [--add NAME FILE ...]\n"
    "       onefile-pack --list PACKAGE.exe\n"
    "       onefile-pack --extract PACKAGE.exe FOLDER\n"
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
    "                   else in ../share/onefile/, else the one of the build\n"
    "                   this tool comes from; the one found is named below)\n"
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
    "--cache            unpack once and reuse the files on later starts, from a\n"
    "                   folder per user and content (default template:\n"
    "                   {CACHE_DIR}\\onefile\\PRODUCT\\{DIGEST}, PRODUCT being --product\n"
    "                   or the program's name)\n"
    "--cache-dir TEMPLATE\n"
    "                   --cache with this folder; tokens {CACHE_DIR} {HOME} {TEMP}\n"
    "                   {PROGRAM_BASE} {COMPANY} {VERSION}; the last folder is {DIGEST}\n"
    "--no-sweep         do not remove, at each start, the folders that earlier\n"
    "                   starts of any package left in the temporary folder\n"
    "--progress         show progress and the summary even when not on a terminal\n"
    "-q, --quiet        show neither, not even on a terminal\n"
    "--list PACKAGE.exe each packed file's size and name (the program first),\n"
    "                   the totals and the extra resources; nothing is run\n"
    "--extract PACKAGE.exe FOLDER\n"
    "                   write the packed files under FOLDER; a name the launcher\n"
    "                   would refuse stops it before anything is written\n"
    "--version          this tool's version and the zstd version it was built with\n"
    "-h, --help         this text\n"
    "\n"
    "Exit status: 0 done, 1 bad input (the one-line message names the file),\n"
    "2 bad usage.\n";

namespace {

// From bench/pack-bench.sh on a 200 MB mixed folder: level 9 packs at about
// 40 MB/s on two cores and comes within 2% of level 15's size at a third
// of its time; 19 is 7% smaller again but some 25 times slower, so it is
// left to release builds (--level 19). See README.md, "Packing an
// application".
const int default_level = 9;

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

int parse_integer(const std::string& option, const std::string& text, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) {
        throw usage_error{option + " takes an integer from " + std::to_string(low) + " to " + std::to_string(high)};
    }
    return (int)value;
}

} // namespace

pack_options parse_pack_options(const std::vector<std::string>& args)
{
    pack_options o;
    o.compression.level = default_level;
    unsigned cores = std::thread::hardware_concurrency();
    o.compression.threads = cores ? cores : 1;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw usage_error{a + " needs a value"};
            }
            return args[++i];
        };
        bool matched = false;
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
                o.version.strings.push_back({v.key, text});
                o.has_version = matched = true;
            }
        }
        if (matched) {
            continue;
        }
        if (a == "-h" || a == "--help" || a == "--version") {
            o.command = a == "--version" ? pack_command::version : pack_command::help;
            return o;
        } else if (a == "--list") {
            o.command = pack_command::list;
            o.package = fs::u8path(value());
        } else if (a == "--extract") {
            o.command = pack_command::extract;
            o.package = fs::u8path(value());
            o.extract_folder = fs::u8path(value());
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
        } else if (a == "--cache") {
            o.cache = true;
        } else if (a == "--cache-dir") {
            o.cache = true;
            o.cache_folder_template = value();
        } else if (a == "--no-sweep") {
            o.no_sweep = true;
        } else if (a == "--follow-symlinks") {
            o.inputs.follow_symlinks = true;
        } else if (a == "--progress") {
            o.force_progress = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--") {
            positional.insert(positional.end(), args.begin() + (ptrdiff_t)i + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw usage_error{"unknown option " + a};
        } else {
            positional.push_back(a);
        }
    }
    if (o.command != pack_command::pack) {
        // --list and --extract read a package: nothing to pack alongside.
        if (!o.output.empty() || !positional.empty() || !o.added.empty()) {
            throw usage_error{"--list and --extract take a package only, no files to pack"};
        }
        return o;
    }
    if (o.output.empty()) {
        throw usage_error{"no output: pass -o OUTPUT.exe"};
    }
    // Explorer shows the product version text: it follows the file version
    // unless given, as the numbers do.
    if (o.version.file_version && !o.version.product_version) {
        for (const auto& entry : std::vector<std::pair<std::string, std::string>>(o.version.strings)) {
            if (entry.first == "FileVersion") {
                o.version.strings.push_back({"ProductVersion", entry.second});
            }
        }
    }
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

} // namespace onefile
