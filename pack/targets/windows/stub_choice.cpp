// The stub follows the program unless the user says otherwise: a windowed
// program packed on the console stub opens a console window behind its own,
// and a console program on the windowed stub has no console to write to.
#include "pack/targets/windows/stub_choice.h"

#include "pack/front/pack_request.h"
#include "pack/pe/pe_image.h"
#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"
#include "pack/targets/windows/windows_stubs.h"

#include <vector>

namespace fs = std::filesystem;

namespace onefile {

namespace {

// Enough for the DOS header, a usual DOS stub and the PE headers up to the
// subsystem field.
const size_t header_bytes = 4096;
const uint16_t optional_magic_pe32plus = 0x20b;

const char* program_kind_words(uint16_t subsystem)
{
    return subsystem == pe_subsystem_windows_gui ? "a windowed (GUI) program" : "a console program";
}

} // namespace

std::optional<uint16_t> subsystem_in_headers(const unsigned char* headers, size_t length)
{
    if (length < 64 || headers[0] != 'M' || headers[1] != 'Z') {
        return std::nullopt;
    }
    uint64_t pe = get_u32(headers + 60);
    // The signature (4), the file header (20), the optional header up to
    // and with the subsystem field (68 + 2).
    if (pe + 4 + 20 + 70 > length) {
        return std::nullopt;
    }
    const unsigned char* at = headers + pe;
    if (at[0] != 'P' || at[1] != 'E' || at[2] != 0 || at[3] != 0 || get_u16(at + 24) != optional_magic_pe32plus) {
        return std::nullopt;
    }
    return get_u16(at + 24 + 68);
}

uint16_t program_subsystem(const fs::path& path)
{
    input_file file(path);
    uint64_t size = file.size();
    std::vector<unsigned char> headers((size_t)(size < header_bytes ? size : header_bytes));
    file.read_at(0, headers.data(), headers.size());
    std::optional<uint16_t> subsystem = subsystem_in_headers(headers.data(), headers.size());
    if (!subsystem) {
        // Only for headers past the first 4 KiB, which no linker writes:
        // the full reader finds them.
        pe_image image = read_pe_image(file);
        return image.subsystem();
    }
    return *subsystem;
}

stub_choice choose_stub(const pack_request& request, const fs::path& program)
{
    if (request.stub) {
        return {*request.stub, "the stub given with --stub"};
    }
    uint16_t subsystem = program_subsystem(program);
    if (request.windowed || request.console) {
        std::string forced = request.windowed ? "windowed stub (--windowed)" : "console stub (--console)";
        bool matches = (subsystem == pe_subsystem_windows_gui) == request.windowed;
        return {default_stub(request.windowed),
                forced + (matches ? ", as the program is " : ", though the program is ") +
                    program_kind_words(subsystem)};
    }
    bool windowed = subsystem == pe_subsystem_windows_gui;
    return {default_stub(windowed), std::string(windowed ? "windowed stub" : "console stub") +
                                        ", as the program is " + program_kind_words(subsystem) +
                                        (windowed ? " (--console for a console window)" : "")};
}

std::string describe_stub_choice(uint16_t launcher_subsystem, std::optional<uint16_t> program)
{
    std::string kind;
    switch (launcher_subsystem) {
    case pe_subsystem_windows_console:
        kind = "console";
        break;
    case pe_subsystem_windows_gui:
        kind = "windowed (no console window)";
        break;
    default:
        return "subsystem " + std::to_string(launcher_subsystem) + " (neither console nor windowed)";
    }
    if (!program || (*program != pe_subsystem_windows_console && *program != pe_subsystem_windows_gui)) {
        return kind;
    }
    bool matches = (*program == pe_subsystem_windows_gui) == (launcher_subsystem == pe_subsystem_windows_gui);
    if (matches) {
        return kind + ", as the program is " + program_kind_words(*program);
    }
    return kind + ", though the program is " + program_kind_words(*program) + " (packed with " +
           (launcher_subsystem == pe_subsystem_windows_gui ? "--windowed" : "--console") + " or --stub)";
}

} // namespace onefile
