#include "pack/front/output_place.h"

#include "pack/support/errors.h"
#include "pack/support/utf16.h"

#include <fstream>

namespace fs = std::filesystem;

namespace onefile {

namespace {

const char* kind_of(const fs::file_status& status)
{
    switch (status.type()) {
    case fs::file_type::fifo:
        return "a FIFO (a named pipe)";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

} // namespace

// The output is written beside its name and renamed over it at the end
// (file_io.h): a rename replaces the name's entry and never writes into
// what it was, so nothing at the output is ever written through. What the
// rename would replace is checked here, before the files are listed or
// compressed: a device node, a FIFO or a socket at the output is not a
// previous package but something of the system's or another program's
// (`-o /dev/null` run as root would replace the device node), so it is
// refused and left as it was.
//
// A symbolic link is replaced by the package, the link itself and not the
// file it leads to: that is what the rename does, what --extract does with
// a link among the files it writes, and it leaves the link's target (which
// may be any file of the user's) untouched. Refusing would stop the common
// case of re-packing over a link the user no longer needs; writing through
// would let a link planted at the output's name redirect the write. The
// run says so in a note. A link to a folder is refused like a folder: the
// user named a folder, not a file.
//
// On Windows the same holds for a file symbolic link (MoveFileEx replaces
// the link); named pipes and devices live in their own namespaces
// (\\.\pipe\, \\.\) that no file name in a folder reaches. Whatever is put
// at the name between this check and the rename is replaced by the rename,
// never written into: only someone who may already delete that entry can
// do it.
std::optional<std::string> check_output_place(const fs::path& output)
{
    std::error_code error;
    fs::file_status own = fs::symlink_status(output, error);
    if (error || !fs::exists(own)) {
        return std::nullopt;  // nothing there yet, or nothing readable: the writing says why
    }
    if (fs::is_symlink(own)) {
        fs::file_status target = fs::status(output, error);
        if (!error && fs::is_directory(target)) {
            throw pack_error("the output " + quoted(output) + " is a folder");
        }
        fs::path leads_to = fs::read_symlink(output, error);
        return "replacing the symbolic link " + quoted(output) + " itself" +
               (error ? std::string() : " (it leads to " + quoted(leads_to) + ", which is left as it is)");
    }
    if (fs::is_directory(own)) {
        throw pack_error("the output " + quoted(output) + " is a folder");
    }
    if (!fs::is_regular_file(own)) {
        throw pack_error("the output " + quoted(output) + " is " + kind_of(own) +
                         ": onefile-pack writes only a regular file there, and leaves this one as it is");
    }
    return std::nullopt;
}

void check_output_replaceable(const fs::path& output, bool force)
{
    std::error_code error;
    if (force || !fs::is_regular_file(fs::symlink_status(output, error))) {
        return;
    }
    std::ifstream file(output, std::ios::binary);
    if (!file) {
        return;  // unreadable: the writing says what stops it
    }
    char start[4] = {};
    file.read(start, sizeof start);
    bool pe = file.gcount() >= 2 && start[0] == 'M' && start[1] == 'Z';
    bool elf = file.gcount() == 4 && std::string(start, 4) == "\x7f" "ELF";
    if (!pe && !elf) {
        throw pack_error("the output " + quoted(output) +
                         " is there already and is not a program (PE or ELF): pass --force to replace it");
    }
}

std::optional<std::string> output_name_warning(const fs::path& output)
{
    std::string extension = output.extension().u8string();
    for (char& c : extension) {
        c = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (extension == ".exe") {
        return std::nullopt;
    }
    return "the output " + quoted(output) +
           " does not end in .exe: Explorer and the command prompt do not start a program by such a name";
}

void check_output_before_writing(const fs::path& output, const fs::path& stub)
{
    std::error_code error;
    check_output_place(output);
    if (fs::exists(output, error) && fs::equivalent(stub, output, error)) {
        throw pack_error("the output " + quoted(output) + " is the launcher stub itself");
    }
    fs::path output_folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    if (!fs::is_directory(output_folder, error)) {
        throw pack_error("the output's folder " + quoted(output_folder) + " does not exist");
    }
}

} // namespace onefile
