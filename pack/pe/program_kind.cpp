/*
 * Describes in plain words why a file is not a 64-bit Windows console or GUI program, or returns
 * nullopt when it is one. not_an_x64_windows_program reads up to the first 4096 bytes and then up
 * to 96 bytes at the PE header offset. It checks, in order: empty file, MZ header or text, PE or
 * NE signature, header length, the DLL flag, machine, the executable flag, optional header magic
 * and subsystem. The first check that fails decides the text, and program_refusal_message puts
 * that text into the full refusal.
 */
#include "pack/pe/program_kind.h"

#include "pack/support/byte_order.h"
#include "pack/support/errors.h"
#include "pack/support/file_io.h"

#include <cstdio>
#include <vector>

namespace onefile {

namespace {

const uint16_t machine_i386 = 0x014c;
const uint16_t machine_amd64 = 0x8664;
const uint16_t machine_arm = 0x01c4;
const uint16_t machine_arm64 = 0xaa64;
const uint16_t machine_ia64 = 0x0200;
const uint16_t file_executable_image = 0x0002;
const uint16_t file_dll = 0x2000;
const uint16_t optional_magic_pe32plus = 0x20b;
const uint16_t subsystem_gui = 2;
const uint16_t subsystem_console = 3;
// Enough for the DOS header, a usual DOS stub and the PE headers up to the
// subsystem field.
const size_t header_bytes = 4096;

bool looks_like_text(const std::vector<unsigned char>& bytes)
{
    for (unsigned char c : bytes) {
        // Control bytes other than tab, newline, carriage return, form feed and escape mean
        // binary; every byte of 0x20 and above passes, so UTF-8 text counts as text.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) {
            return false;
        }
    }
    return true;
}

std::string machine_name(uint16_t machine)
{
    switch (machine) {
    case machine_i386:
        return "32-bit (x86)";
    case machine_arm64:
        return "ARM64";
    case machine_arm:
        return "32-bit ARM";
    case machine_ia64:
        return "Itanium";
    case machine_amd64:
        return "x64";
    default:
        char text[40];
        std::snprintf(text, sizeof text, "machine 0x%04x", machine);
        return text;
    }
}

std::string subsystem_name(uint16_t subsystem)
{
    switch (subsystem) {
    case 1:
        return "a native image (a driver or a boot-time program)";
    case 7:
        return "a POSIX-subsystem program";
    case 9:
        return "a Windows CE program";
    case 10:
    case 11:
    case 12:
    case 13:
        return "an EFI image";
    case 14:
        return "an Xbox program";
    case 16:
        return "a boot application";
    default:
        return "an image of subsystem " + std::to_string(subsystem);
    }
}

} // namespace

std::optional<std::string> not_an_x64_windows_program(const std::filesystem::path& path)
{
    input_file file(path);
    uint64_t size = file.size();
    // A file shorter than header_bytes is read whole.
    std::vector<unsigned char> bytes((size_t)(size < header_bytes ? size : header_bytes));
    file.read_at(0, bytes.data(), bytes.size());
    if (bytes.empty()) {
        return std::string("an empty file");
    }
    if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return std::string(looks_like_text(bytes) ? "a text file" : "not an executable (no 'MZ' header)");
    }
    uint32_t pe_offset = get_u32(bytes.data() + 60);
    unsigned char headers[24 + 72];
    // A PE offset at or past the end of the file leaves 0 bytes, which is reported as an MS-DOS
    // program.
    uint64_t available = size > pe_offset ? size - pe_offset : 0;
    if (available < 4) {
        return std::string("an MS-DOS program, not a Windows one");
    }
    // Fewer bytes are read when the file ends early; the fields further on are read only after the
    // length check below.
    size_t got = (size_t)(available < sizeof headers ? available : sizeof headers);
    file.read_at(pe_offset, headers, got);
    if (headers[0] == 'N' && headers[1] == 'E') {
        return std::string("a 16-bit Windows program");
    }
    if (headers[0] != 'P' || headers[1] != 'E' || headers[2] != 0 || headers[3] != 0) {
        return std::string("an MS-DOS program, not a Windows one");
    }
    // 24 + 70 bytes reach through the 2-byte subsystem field at 24 + 68.
    if (got < 24 + 70) {
        return std::string("a damaged Windows executable (its headers are cut short)");
    }
    uint16_t machine = get_u16(headers + 4);
    uint16_t characteristics = get_u16(headers + 22);
    uint16_t magic = get_u16(headers + 24);
    uint16_t subsystem = get_u16(headers + 24 + 68);
    std::string bits = machine_name(machine);
    // The DLL flag is checked before the machine, so a DLL of any machine is named as a DLL; the
    // article is "an" for x64, Itanium and ARM64, giving "an x64 DLL" but "a 32-bit (x86) DLL".
    if (characteristics & file_dll) {
        return "a" + std::string(bits[0] == 'x' || bits[0] == 'I' || bits[0] == 'A' ? "n " : " ") + bits +
               " DLL, not a program";
    }
    if (machine != machine_amd64) {
        // x64 cannot reach here, so only Itanium and ARM64 take "an".
        return "a" + std::string(bits[0] == 'I' || bits[0] == 'A' ? "n " : " ") + bits + " Windows program";
    }
    if ((characteristics & file_executable_image) == 0) {
        return std::string("an x64 object file, not a linked program");
    }
    if (magic != optional_magic_pe32plus) {
        return std::string("a damaged x64 image (its optional header is not PE32+)");
    }
    // Only subsystems 2 (GUI) and 3 (console) are accepted.
    if (subsystem != subsystem_gui && subsystem != subsystem_console) {
        return subsystem_name(subsystem);
    }
    return std::nullopt;
}

std::string program_refusal_message(const std::filesystem::path& path, const std::string& what)
{
    return "the program " + quoted(path) + " is " + what +
           ": the first file must be a 64-bit (x64) Windows program, console or GUI";
}

} // namespace onefile
