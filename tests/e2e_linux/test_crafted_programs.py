"""Programs built to exhaust the packer's memory: a Windows program whose
resource directory repeats one long name under many entries, and a Linux
program whose 65,536 sections all name one 256 KiB string without an end.
Read as they were, they needed gigabytes; the real packer, held to 256 MiB
of address space, packs them (the Windows one without its face, saying so in
one line) or refuses them as stubs in one line."""

import struct
import subprocess

import pytest

from conftest import PACK, WINDOWS_STUB

ADDRESS_SPACE = 256 << 20
RT_GROUP_ICON = 14
NAMED = 0x80000000
LINUX_STUB_NEEDED = "pass the launcher-linux that comes with onefile-pack (or leave --stub out)"


def pack_held(*args):
    """onefile-pack held to ADDRESS_SPACE bytes of address space."""
    command = ["prlimit", f"--as={ADDRESS_SPACE}", str(PACK), *map(str, args)]
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def windows_program(entries, units, shared):
    """A PE32+ x64 console program whose only section is its resource
    directory: one icon-group type holding `entries` names, each the same
    `units`-unit name, leading to one language directory (`shared`) or to
    one each."""
    names_at = 16 + 8
    name_at = names_at + 16 + 8 * entries
    after_name = (name_at + 2 + 2 * units + 3) & ~3
    data_entry_at = after_name
    languages_at = data_entry_at + 16 + 8
    tree = bytearray(languages_at + 24 * (1 if shared else entries))
    struct.pack_into("<HH", tree, 12, 0, 1)
    struct.pack_into("<II", tree, 16, RT_GROUP_ICON, NAMED | names_at)
    struct.pack_into("<HH", tree, names_at + 12, entries, 0)
    struct.pack_into("<H", tree, name_at, units)
    tree[name_at + 2:name_at + 2 + 2 * units] = "N".encode("utf-16-le") * units
    struct.pack_into("<II", tree, data_entry_at, 0x1000 + data_entry_at + 16, 8)
    for i in range(1 if shared else entries):
        struct.pack_into("<HHII", tree, languages_at + 24 * i + 12, 0, 1, 1033, data_entry_at)
    for i in range(entries):
        target = languages_at + (0 if shared else 24 * i)
        struct.pack_into("<II", tree, names_at + 16 + 8 * i, NAMED | name_at, NAMED | target)
    raw_size = (len(tree) + 0x1FF) & ~0x1FF
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 60, 64)
    headers[64:68] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 68, 0x8664, 1, 0, 0, 0, 240, 0x0022)
    optional = 88
    struct.pack_into("<H", headers, optional, 0x20B)
    struct.pack_into("<II", headers, optional + 32, 0x1000, 0x200)
    struct.pack_into("<II", headers, optional + 56, 0x1000 + ((raw_size + 0xFFF) & ~0xFFF), 0x200)
    struct.pack_into("<H", headers, optional + 68, 3)
    struct.pack_into("<I", headers, optional + 108, 16)
    struct.pack_into("<II", headers, optional + 112 + 8 * 2, 0x1000, len(tree))
    struct.pack_into("<8sIIIIIIHHI", headers, optional + 240, b".rsrc", len(tree), 0x1000, raw_size, 0x200,
                     0, 0, 0, 0, 0x40000040)
    return bytes(headers) + bytes(tree.ljust(raw_size, b"\0"))


def linux_program(sections=65536, table=256 << 10):
    """An x86-64 static program whose `sections` sections all name the start
    of a `table`-byte name table without a 0 byte (extended numbering)."""
    header = bytearray(64)
    header[0:7] = b"\x7fELF\x02\x01\x01"
    headers_at = 64 + 56 + table
    struct.pack_into("<HHIQQQIHHHHHH", header, 16, 2, 62, 1, 0x401000, 64, headers_at, 0, 64, 56, 1, 64, 0,
                     0xFFFF)
    program_header = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, 0, 0, 0x1000)
    first = bytearray(64)
    struct.pack_into("<QI", first, 32, sections, sections - 1)
    others = bytearray(64 * (sections - 1))
    struct.pack_into("<IIQQQQ", others, 64 * (sections - 2), 0, 3, 0, 0, 64 + 56, table)
    return bytes(header) + program_header + b"x" * table + bytes(first) + bytes(others)


# (case, entries, name units, one language directory for all, the reason)
WINDOWS_CASES = [
    ("shared directory", 65535, 65535, True, "a directory is reached twice"),
    ("one name copied", 2000, 65535, False, "its names take more than 8 MiB"),
]


@pytest.mark.parametrize("entries,units,shared,reason", [c[1:] for c in WINDOWS_CASES],
                         ids=[c[0] for c in WINDOWS_CASES])
def test_a_windows_program_built_to_exhaust_memory_is_packed_without_its_face(tmp_path, entries, units, shared,
                                                                                reason):
    if not WINDOWS_STUB.is_file():
        pytest.skip("no Windows build")
    app = tmp_path / "app"
    app.mkdir()
    program = app / "tool.exe"
    program.write_bytes(windows_program(entries, units, shared))
    out = tmp_path / "out.exe"
    run = pack_held("--stub", WINDOWS_STUB, "-o", out, app, "tool.exe")
    assert run.returncode == 0, run.stderr
    assert run.stderr == (f"onefile-pack: warning: the program '{program}''s icons and version information are not "
                          f"carried into the package: '{program}' has a malformed resource directory: {reason}\n")
    assert out.read_bytes()[:2] == b"MZ"
    listing = pack_held("--list", out)
    assert listing.returncode == 0 and "extra resources: none\n" in listing.stdout, listing.stderr


def test_a_linux_program_built_to_exhaust_memory_packs_and_is_no_stub(tmp_path, linux_stub):
    app = tmp_path / "app"
    app.mkdir()
    program = app / "tool"
    program.write_bytes(linux_program())
    out = tmp_path / "out"
    run = pack_held("--stub", linux_stub, "-o", out, app, "tool")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert out.read_bytes().startswith(linux_stub.read_bytes())

    run = pack_held("--stub", program, "-o", tmp_path / "again", app, "tool")
    assert run.returncode == 1
    assert run.stderr == (f"onefile-pack: error: the stub '{program}' is an x86-64 Linux program but not a onefile "
                          "launcher (it has no section .onefile.stub holding the stub mark): "
                          f"{LINUX_STUB_NEEDED}\n")
    assert not (tmp_path / "again").exists()
