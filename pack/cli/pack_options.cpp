/*
 * Turns the command-line words into pack_options and holds the help text that --help prints. A
 * table of option entries, each with its names, its value placeholders and an apply callback, is
 * built once; parse_pack_options walks the words, matches each option word against the table,
 * gathers its values from an '=' and the following words, refuses a second value for an option
 * that is not repeatable, and lets apply fill the request. After the loop the combinations are
 * checked (a package command against files to pack, the output, --name, --windowed with
 * --console), and the inputs are taken from either FOLDER PROGRAM or the --add entries.
 */
#include "pack/cli/pack_options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace onefile {

// Written out by hand and printed as it is; the option table does not produce it, so an option
// added to the table needs its own lines here as well.
const char pack_help_text[] =
    "usage: onefile-pack [OPTIONS] -o OUTPUT.exe FOLDER PROGRAM\n"
    "       onefile-pack [OPTIONS] -o OUTPUT.exe --add NAME FILE [--add NAME FILE ...]\n"
    "       onefile-pack --list PACKAGE.exe\n"
    "       onefile-pack --extract PACKAGE.exe FOLDER\n"
    "\n"
    "Packs an application into one Windows executable: the launcher stub with\n"
    "the files as its attached data. When started, it unpacks them into a\n"
    "temporary folder, runs PROGRAM (the first file) and removes the folder.\n"
    "When PROGRAM is an x86-64 Linux program or a script (#!), the package is a\n"
    "Linux one, made from the Linux stub (launcher-linux, found as the default\n"
    "stub is); options only a Windows executable has (--splash, --icon, version\n"
    "texts, --windowed) are refused for it. An ARM64 (aarch64) Linux program\n"
    "makes a Linux arm64 package, from launcher-linux-arm64.\n"
    "\n"
    "FOLDER PROGRAM     every regular file under FOLDER; PROGRAM, its path inside\n"
    "                   FOLDER, goes first, the rest in sorted order\n"
    "--add NAME FILE    pack FILE as NAME ('/' or '\\' separated); repeatable,\n"
    "                   the first one is the program\n"
    "-o, --output FILE  the executable to write (written only when all went well);\n"
    "                   an existing file there is replaced only when it is a\n"
    "                   program (PE or ELF)\n"
    "--force            replace any regular file at the output's name\n"
    "--stub FILE        the launcher stub (default: launcher.exe beside this tool,\n"
    "                   else in ../share/onefile/, else the one of the build\n"
    "                   this tool comes from; the one found is named below); it\n"
    "                   must be a onefile launcher, which carries a stub mark\n"
    "--arch x86-64|arm64\n"
    "                   the processor a script's Linux package runs on (default\n"
    "                   x86-64); a Linux program's own is taken from its header\n"
    "--windowed         start from the windowed stub (launcher-windowed.exe, found\n"
    "                   as the default stub is): no console window, ever; the\n"
    "                   default for a GUI-subsystem program\n"
    "--console          start from the console stub (launcher.exe): the default\n"
    "                   for a console program; for a GUI program, a console\n"
    "                   window it can write to\n"
    "--splash FILE.png  splash picture shown while unpacking (one-frame PNG)\n"
    "--splash-until window\n"
    "                   also take the splash down when the program shows its\n"
    "                   first window (default 'feedback': when it deletes the\n"
    "                   feedback file, or ends)\n"
    "--icon FILE.ico    the program's icon\n"
    "--manifest FILE    the package's application manifest, whole (default: the\n"
    "                   launcher's, at the execution level the program's asks for)\n"
    "--company TEXT, --product TEXT, --description TEXT, --copyright TEXT,\n"
    "--trademarks TEXT, --comments TEXT, --internal-name TEXT,\n"
    "--original-filename TEXT, --file-version A.B.C.D, --product-version A.B.C.D\n"
    "                   version information (shown by Explorer's Details tab);\n"
    "                   the product version follows the file version unless given\n"
    "--level N          zstd level 1..22 (default 9; 19 packs smaller but far slower);\n"
    "                   20, 21 and 22 need far more memory: about 0.35, 0.5 and\n"
    "                   0.85 GB against 0.25 GB at 19 (one thread, a large folder)\n"
    "--threads N        compression threads, 1..256 (default: all cores, at most\n"
    "                   256, zstd's limit); the output is the same for every N;\n"
    "                   each thread adds memory\n"
    "--no-long-distance turn zstd's long-distance matching off (on by default: it\n"
    "                   finds files repeated far apart, and packs faster)\n"
    "--frame-size N     KiB of files a frame holds, 64..65536 (default: 32768, or\n"
    "                   65536 when most bytes are in files under 1 MiB); frames\n"
    "                   are unpacked side by side: smaller ones start faster on\n"
    "                   many cores, larger ones pack smaller\n"
    "--arg TEXT         a fixed argument for the program, before the caller's;\n"
    "                   repeatable, in order (--arg=-m for one that starts with '-')\n"
    "--env NAME=VALUE   a variable set for the program, replacing the caller's;\n"
    "                   repeatable; an empty VALUE removes it; %NAME% (Windows)\n"
    "                   or ${NAME} (Linux) is the caller's variable, %% or $$\n"
    "                   the sign itself: --env \"PATH={APP_DIR}\\bin;%PATH%\"\n"
    "--cwd TEMPLATE     the program's working folder (default: the caller's):\n"
    "                   a full path (C:\\... for Windows, /... for Linux) or one\n"
    "                   that starts with {APP_DIR} or {EXE_DIR};\n"
    "                   in --arg, --env and --cwd, {APP_DIR} is the folder the\n"
    "                   files are unpacked in and {EXE_DIR} the package's own\n"
    "--follow-symlinks  pack what symbolic links point to (default: refuse them)\n"
    "--cache            unpack once and reuse the files on later starts, from a\n"
    "                   folder per user and content (default template:\n"
    "                   {CACHE_DIR}\\onefile\\PRODUCT\\{DIGEST}, PRODUCT being --name,\n"
    "                   else --product, else the program's name)\n"
    "--cache-dir TEMPLATE\n"
    "                   --cache with this folder; tokens {CACHE_DIR} {HOME} {TEMP}\n"
    "                   {PROGRAM_BASE}, and the package's own {PRODUCT} {COMPANY}\n"
    "                   {VERSION} (PRODUCT as above, --company, --file-version);\n"
    "                   the last folder is {DIGEST}\n"
    "--name NAME        with --cache: the product's cache folder (PRODUCT), one\n"
    "                   folder name; two applications whose programs share a\n"
    "                   name get folders of their own\n"
    "--no-sweep         do not remove, at each start, the folders that earlier\n"
    "                   starts of any package left in the temporary folder\n"
    "--progress         show progress and the summary even when not on a terminal\n"
    "                   (a line every 5 s; on a terminal it is redrawn in place)\n"
    "-q, --quiet        show neither, not even on a terminal\n"
    "--unpack-progress MODE\n"
    "                   what a start shows while it unpacks, once it takes more\n"
    "                   than a second: 'auto' (default) a bar on the splash, or\n"
    "                   a small window for a windowed package without one;\n"
    "                   'off' nothing; 'line' as auto, and a console or Linux\n"
    "                   package writes a progress line on standard error when\n"
    "                   that is a terminal\n"
    "--list PACKAGE.exe each packed file's size and name (the program first),\n"
    "                   the totals and the extra resources; nothing is run\n"
    "--extract PACKAGE.exe FOLDER\n"
    "                   write the packed files under FOLDER; a name the launcher\n"
    "                   would refuse stops it before anything is written\n"
    "--version          this tool's version and the zstd version it was built with\n"
    "-h, --help         this text\n"
    "\n"
    "An option's value may also follow an '=' (--level=19), and must when it\n"
    "starts with '-' (--comments=-beta). Options that take a value take it once,\n"
    "but --arg, --env and --add. An argument @FILE stands for the lines of FILE,\n"
    "each one argument (empty lines skipped; an @ line inside is taken as it is).\n"
    "PROGRAM must be a 64-bit (x64) Windows program, console or GUI, or an\n"
    "x86-64 or ARM64 Linux program or script for a Linux package. The output\n"
    "never replaces a file being packed, except an earlier package at its own\n"
    "name, which is left out. Ctrl+C or a kill (SIGINT, SIGTERM, SIGHUP) removes\n"
    "the temporary files; one left by a run that was killed outright is removed\n"
    "by the next run beside the same output.\n"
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
// zstd takes at most 256 worker threads on 64-bit systems (and refuses
// more); each one holds its own match-finder tables, so memory grows with
// the count.
const int max_threads = 256;


// strtol skips leading spaces and takes a sign, so " 5" and "+5" pass; "19x" leaves end on 'x' and
// is refused, as is an empty text. The range is checked on the long before the cast, so an
// overflowing value (LONG_MAX) is refused rather than truncated. Example: "--level 0" gives
// "--level takes an integer from 1 to 22".
int parse_integer(const std::string& option, const std::string& text, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) {
        throw usage_error{option + " takes an integer from " + std::to_string(low) + " to " + std::to_string(high)};
    }
    return (int)value;
}

using option_values = std::vector<std::string>;

// One option: its names, the values it takes (as the help shows them;
// empty for a switch) and what it does. Adding an option is one entry.
struct option_entry {
    // Compared with the part of the word before any '=', and used in every message about the
    // option.
    std::string name;
    // Empty when there is none; it can never match, since a looked-up name always starts with '-'.
    std::string short_name;
    // Its size is how many values apply receives: apply can index values up to that count without
    // checking.
    std::vector<std::string> values;
    // Runs once for each time the option is given, after the value count and the given-twice check
    // have passed.
    std::function<void(pack_options&, const option_values&)> apply;
    // parse_pack_options returns as soon as apply has run, so later words are not read and the
    // checks after the loop are skipped: "--help --bogus" prints the help.
    bool ends_parsing = false;  // --help, --version: the rest is not read
    // Such an option is kept out of the given-twice check, so each occurrence calls apply again.
    bool repeatable = false;    // --arg, --env, --add: every one counts; any other value is given once
};

// Built only once per process, through the static table in parse_pack_options; lookup takes the
// first entry whose name matches, so each name must appear in one entry only.
std::vector<option_entry> option_table()
{
    std::vector<option_entry> table = {
        {"--help", "-h", {}, [](pack_options& o, const option_values&) { o.command = pack_command::help; }, true},
        {"--version", "", {}, [](pack_options& o, const option_values&) { o.command = pack_command::version; }, true},
        {"--list", "", {"PACKAGE.exe"},
         [](pack_options& o, const option_values& v) {
             // --list and --extract each set the command; the checks after the loop refuse files
             // to pack alongside them.
             o.command = pack_command::list;
             o.package = fs::u8path(v[0]);
         }},
        {"--extract", "", {"PACKAGE.exe", "FOLDER"},
         [](pack_options& o, const option_values& v) {
             o.command = pack_command::extract;
             o.package = fs::u8path(v[0]);
             o.extract_folder = fs::u8path(v[1]);
         }},
        {"--output", "-o", {"FILE"},
         [](pack_options& o, const option_values& v) { o.request.output = fs::u8path(v[0]); }},
        {"--force", "", {}, [](pack_options& o, const option_values&) { o.request.force = true; }},
        {"--stub", "", {"FILE"}, [](pack_options& o, const option_values& v) { o.request.stub = fs::u8path(v[0]); }},
        {"--arch", "", {"x86-64|arm64"},
         [](pack_options& o, const option_values& v) {
             // An empty result stands for a name that is not known, which is refused here rather
             // than later in the packager.
             o.request.arch = linux_arch_named(v[0]);
             if (!o.request.arch) {
                 throw usage_error{"--arch takes x86-64 or arm64 (given '" + v[0] + "')"};
             }
         }},
        {"--add", "", {"NAME", "FILE"},
         [](pack_options& o, const option_values& v) { o.request.added.push_back({v[0], fs::u8path(v[1])}); },
         false, true},
        {"--splash", "", {"FILE.png"},
         [](pack_options& o, const option_values& v) { o.request.splash = fs::u8path(v[0]); }},
        {"--splash-until", "", {"window"},
         [](pack_options& o, const option_values& v) {
             // "feedback", the default, is accepted as well, although the placeholder shows only
             // "window".
             if (v[0] != "window" && v[0] != "feedback") {
                 throw usage_error{"--splash-until takes window or feedback (given '" + v[0] + "')"};
             }
             o.request.splash_end = v[0] == "window" ? splash_until_window : splash_until_feedback;
         }},
        {"--icon", "", {"FILE.ico"},
         [](pack_options& o, const option_values& v) { o.request.icon = fs::u8path(v[0]); }},
        {"--manifest", "", {"FILE"},
         [](pack_options& o, const option_values& v) { o.request.manifest = fs::u8path(v[0]); }},
        {"--level", "", {"N"},
         [](pack_options& o, const option_values& v) {
             // The level is checked here, so the packager receives only 1..22.
             o.request.compression.level = parse_integer("--level", v[0], 1, 22);
         }},
        {"--threads", "", {"N"},
         [](pack_options& o, const option_values& v) {
             // The cast is safe because parse_integer has already bounded the value to 1..256.
             o.request.compression.threads = (unsigned)parse_integer("--threads", v[0], 1, max_threads);
         }},
        {"--frame-size", "", {"N"},
         [](pack_options& o, const option_values& v) {
             // The value is in KiB: the byte bounds are shifted down by 10 for the range check and
             // the result is shifted back up after the widening to uint64_t. Example: 32768
             // becomes 33554432 bytes.
             o.request.compression.frame_length =
                 (uint64_t)parse_integer("--frame-size", v[0], (int)(frame_length_min >> 10),
                                         (int)(frame_stream_limit >> 10)) << 10;
         }},
        {"--no-long-distance", "", {},
         [](pack_options& o, const option_values&) { o.request.compression.long_distance_matching = false; }},
        {"--windowed", "", {}, [](pack_options& o, const option_values&) { o.request.windowed = true; }},
        {"--console", "", {}, [](pack_options& o, const option_values&) { o.request.console = true; }},
        {"--cache", "", {}, [](pack_options& o, const option_values&) { o.request.cache = true; }},
        {"--no-sweep", "", {}, [](pack_options& o, const option_values&) { o.request.no_sweep = true; }},
        {"--cache-dir", "", {"TEMPLATE"},
         [](pack_options& o, const option_values& v) {
             // --cache-dir turns on the cache as well, so the check on --name after the loop
             // passes without a separate --cache.
             o.request.cache = true;
             o.request.cache_folder_template = v[0];
         }},
        {"--name", "", {"NAME"}, [](pack_options& o, const option_values& v) { o.request.cache_name = v[0]; }},
        {"--arg", "", {"TEXT"},
         [](pack_options& o, const option_values& v) { add_entry_argument(o.request.entry, v[0]); }, false, true},
        {"--env", "", {"NAME=VALUE"},
         [](pack_options& o, const option_values& v) { add_entry_variable(o.request.entry, v[0]); }, false, true},
        {"--cwd", "", {"TEMPLATE"},
         [](pack_options& o, const option_values& v) { set_entry_folder(o.request.entry, v[0]); }},
        {"--follow-symlinks", "", {},
         [](pack_options& o, const option_values&) { o.request.inputs.follow_symlinks = true; }},
        {"--progress", "", {}, [](pack_options& o, const option_values&) { o.force_progress = true; }},
        {"--unpack-progress", "", {"MODE"},
         [](pack_options& o, const option_values& v) {
             // Looked up in order and the first match wins; any other text reaches the throw
             // below.
             const struct {
                 const char* name;
                 unpack_progress mode;
             } modes[] = {{"auto", unpack_progress_auto}, {"off", unpack_progress_off}, {"line", unpack_progress_line}};
             for (const auto& m : modes) {
                 if (v[0] == m.name) {
                     o.request.unpack_display = m.mode;
                     return;
                 }
             }
             throw usage_error{"--unpack-progress takes auto, off or line (given '" + v[0] + "')"};
         }},
        {"--quiet", "-q", {}, [](pack_options& o, const option_values&) { o.quiet = true; }},
    };
    // The version texts: each writes its key of the version resource; the
    // two version numbers are checked and kept as numbers too.
    for (const auto& v : version_options) {
        // Copied out of the entry so that the lambda can capture them by value; the lambda runs
        // long after this loop has finished.
        std::string option = v.option;
        std::string key = v.key;
        // Only the two version numbers are parsed; every other version text is kept as it is
        // given.
        bool number = option == "--file-version" || option == "--product-version";
        // Each version option is a single-value option without repeatable, so the given-twice
        // check applies to it.
        auto apply = [option, key, number](pack_options& o, const option_values& values) {
            const std::string& text = values[0];
            if (number) {
                // A parse failure is a usage error (exit status 2), raised before anything is
                // stored.
                std::optional<version_number> parsed = parse_version_number(text);
                if (!parsed) {
                    throw usage_error{option + " takes a version of one to four numbers 0..65535, like 1.2.3.4"};
                }
                // The conditional picks which member is assigned, so one statement covers both
                // numbers.
                version_info& version = o.request.version;
                (option == "--file-version" ? version.file_version : version.product_version) = parsed;
            }
            // The number options store their text as well, so the resource carries the version
            // string exactly as typed next to the parsed number.
            o.request.version.strings.push_back({key, text});
            // Set by any version text, which tells the packager to write a version resource.
            o.request.has_version = true;
        };
        // Pushed after the fixed entries; lookup is by name, so the position does not matter.
        table.push_back({option, "", {number ? "A.B.C.D" : "TEXT"}, apply});
    }
    return table;
}

// A word that stands where a value should be but reads as an option.
bool looks_like_option(const std::string& word)
{
    // A lone "-" is not an option, so it can be a value or a positional word; "-5" is one, so a
    // negative or dashed value needs the '=' form.
    return word.size() > 1 && word[0] == '-';
}

// Gives, for example, "--extract PACKAGE.exe FOLDER", the form shown when a value is missing.
std::string usage_of(const option_entry& entry)
{
    std::string text = entry.name;
    for (const std::string& value : entry.values) {
        text += " " + value;
    }
    return text;
}

} // namespace

// Defaults come first so that options can override them; positional words are collected and
// interpreted only after every option has been applied.
pack_options parse_pack_options(const std::vector<std::string>& args)
{
    pack_options o;
    // Set before the loop, so --level replaces it and its absence leaves 9.
    o.request.compression.level = default_level;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when it cannot tell; that gives one thread. On 512 cores
    // the count is capped at 256.
    o.request.compression.threads = cores ? std::min(cores, (unsigned)max_threads) : 1;
    // Built on the first call only; every later call reuses the same table.
    static const std::vector<option_entry> table = option_table();
    std::vector<std::string> positional;
    // The values each option that takes them was given, by its long name:
    // a second one is refused rather than silently winning.
    std::vector<std::pair<std::string, std::string>> given;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& word = args[i];
        // Everything after "--" is positional, even words that start with '-'; the "--" itself is
        // dropped.
        if (word == "--") {
            positional.insert(positional.end(), args.begin() + (ptrdiff_t)i + 1, args.end());
            break;
        }
        // Words in any order around the options are collected for the check on FOLDER PROGRAM
        // after the loop.
        if (!looks_like_option(word)) {
            positional.push_back(word);
            continue;
        }
        // --name=value gives the first value in the same word.
        size_t equals = word.compare(0, 2, "--") == 0 ? word.find('=') : std::string::npos;
        // Only a word starting with "--" is split at '='; "-o=x" is looked up whole and is an
        // unknown option.
        std::string name = word.substr(0, equals);
        // The short name matches as well, so "-o" and "--output" reach the same entry.
        auto entry = std::find_if(table.begin(), table.end(),
                                  [&](const option_entry& e) { return e.name == name || e.short_name == name; });
        if (entry == table.end()) {
            throw usage_error{"unknown option " + name};
        }
        option_values values;
        // The '=' always supplies the first value only; for --extract=a.exe the folder still comes
        // from the next word.
        if (equals != std::string::npos) {
            // A switch written with a value, such as "--force=yes", is refused rather than having
            // the value ignored.
            if (entry->values.empty()) {
                throw usage_error{entry->name + " takes no value (given '" + word + "')"};
            }
            values.push_back(word.substr(equals + 1));
        }
        // Takes each value that is still missing from the following words, in the order of the
        // placeholders.
        while (values.size() < entry->values.size()) {
            const std::string& missing = entry->values[values.size()];
            // The message names the placeholder that is missing, for example "FOLDER" when
            // --extract has only a package after it.
            if (i + 1 >= args.size()) {
                throw usage_error{name + " needs " + missing + " after it (" + usage_of(*entry) + ")"};
            }
            // The '=' hint is offered only for an option with a single value, because the '=' form
            // can supply only the first value.
            if (looks_like_option(args[i + 1])) {
                throw usage_error{name + " needs " + missing + " after it (" + usage_of(*entry) + "), not the option '" +
                                  args[i + 1] + "'" +
                                  (entry->values.size() == 1 ? "; for a value that starts with '-', write " +
                                                                   entry->name + "=" + args[i + 1]
                                                             : "")};
            }
            // Consuming the word here makes the for loop step past it.
            values.push_back(args[++i]);
        }
        // Switches (no values) are not recorded, so "--force --force" is accepted; only options
        // that carry values are refused the second time.
        if (!values.empty() && !entry->repeatable) {
            std::string shown = "'" + values[0] + "'";
            for (size_t k = 1; k < values.size(); k++) {
                shown += " '" + values[k] + "'";
            }
            // Keyed by the long name, so "-o a.exe --output b.exe" is caught too. Example:
            // "--level 9 --level=19" gives "--level is given twice ('9', then '19'); it takes one
            // value".
            auto earlier = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == entry->name; });
            if (earlier != given.end()) {
                throw usage_error{name + " is given twice (" + earlier->second + ", then " + shown +
                                  "); it takes one value"};
            }
            given.push_back({entry->name, shown});
        }
        // Runs after the checks above, so apply sees exactly as many values as the entry lists.
        entry->apply(o, values);
        // Returns before the combination checks, so --help and --version succeed whatever else is
        // given.
        if (entry->ends_parsing) {
            return o;
        }
    }
    // Only --list and --extract reach here, since --help and --version have already returned.
    if (o.command != pack_command::pack) {
        // --list and --extract read a package: nothing to pack alongside.
        if (!o.request.output.empty() || !positional.empty() || !o.request.added.empty()) {
            throw usage_error{"--list and --extract take a package only, no files to pack"};
        }
        return o;
    }
    // An output is required for packing alone; the package commands have returned already.
    if (o.request.output.empty()) {
        throw usage_error{"no output: pass -o OUTPUT.exe"};
    }
    // cache_name is set only by --name, and cache by --cache or --cache-dir.
    if (o.request.cache_name && !o.request.cache) {
        throw usage_error{"--name names the cache folder: pass --cache too"};
    }
    // Both flags together are refused here rather than one of them quietly winning.
    if (o.request.windowed && o.request.console) {
        throw usage_error{"--windowed and --console ask for different stubs: pass one of them"};
    }
    // Explorer shows the product version text: it follows the file version
    // unless given, as the numbers do.
    if (o.request.version.file_version && !o.request.version.product_version) {
        // Iterates over a copy, because the push_back below grows the same vector and would
        // invalidate iterators over it.
        for (const auto& entry : std::vector<std::pair<std::string, std::string>>(o.request.version.strings)) {
            if (entry.first == "FileVersion") {
                o.request.version.strings.push_back({"ProductVersion", entry.second});
            }
        }
    }
    // The two ways of naming inputs exclude each other; with --add, any positional word is
    // refused.
    if (!o.request.added.empty()) {
        if (!positional.empty()) {
            throw usage_error{"give either FOLDER PROGRAM or --add, not both"};
        }
    } else if (positional.size() == 2) {
        // Only the folder becomes a filesystem path; the program stays text, its path inside the
        // folder.
        o.request.folder = fs::u8path(positional[0]);
        o.request.program = positional[1];
    } else {
        throw usage_error{"expected FOLDER PROGRAM, or --add NAME FILE"};
    }
    return o;
}

} // namespace onefile
